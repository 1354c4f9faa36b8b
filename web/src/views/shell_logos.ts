// The five logo choices and the remembered choice. The choice lives in the page's local
// storage; a choice under the former key is carried over once.
import { AppIdentity } from '../settings/app_identity';
import type { StorageArea } from '../platform/local_storage';

export interface LogoOption {
  readonly id: string;
  readonly name: string;
  readonly subtitle: string;
  readonly tag: string;
  readonly palette: readonly string[];
  readonly description: string;
  readonly image: string;
}

const option = (id: string, name: string, subtitle: string, tag: string, palette: string[], description: string):
  LogoOption => ({ id, name, subtitle, tag, palette, description, image: `/logos/${id}.svg` });

export const LogoOptions: readonly LogoOption[] = [
  option('logo-1-smart-lens', '方案一：智能透鏡票據', 'Smart Lens & Receipt', '科技深邃 · 推薦首選',
    ['#1E1B4B', '#4338CA', '#38BDF8', '#FFFFFF'],
    '深靛底色上的一張票據，右下角疊一枚天藍透鏡：拍下即辨識，清楚表達「看懂單據」。'),
  option('logo-2-viewfinder-ticket', '方案二：極光取景收據', 'Aurora Viewfinder & Laser Ticket', '清新極光 · 動態掃描',
    ['#091E20', '#10B981', '#22D3EE', '#DCFCE7'],
    '四角取景框圍住收據，一道青綠掃描光穿過中央，呈現畫面穩定後自動拍攝的瞬間。'),
  option('logo-3-aperture-iris', '方案三：極簡幾何光圈票', 'Minimalist Iris Ticket', '經典 App 圖示 · 扁平雕刻',
    ['#6D28D9', '#BE185D', '#FBBF24', '#FFFFFF'],
    '紫紅漸層圓角方塊中，六葉光圈的中心是一張小票，扁平俐落，適合小尺寸圖示。'),
  option('logo-4-dynamic-scan', '方案四：極速掃描光弧', 'Dynamic Scan & Shutter Wave', '疾速流線 · 批量高效',
    ['#1E1B4B', '#F43F5E', '#FB923C', '#38BDF8'],
    '三道由紅到橙的弧線掠過票據，像快門與掃描同時發生，強調連續批量拍攝的速度。'),
  option('logo-5-precision-hud', '方案五：雙向標定智慧票', 'Precision HUD & Invoice Stamp', '工程硬核 · 透視校正',
    ['#111827', '#00F2FE', '#F59E0B', '#10B981'],
    '抬頭顯示式的定位十字與四角標記框住發票，角落一枚琥珀印章，代表裁切與透視校正。'),
];

export const DEFAULT_LOGO_ID = LogoOptions[0]!.id;

export function find_logo(id: string): LogoOption {
  return LogoOptions.find((logo) => logo.id === id) ?? LogoOptions[0]!;
}

const known = (id: string | null): id is string => id !== null && LogoOptions.some((logo) => logo.id === id);

function read(storage: StorageArea | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function read_selected_logo_id(storage: StorageArea | null): string {
  const { selectedLogo, legacySelectedLogo } = AppIdentity.storageKeys;
  const current = read(storage, selectedLogo);
  if (current !== null) return known(current) ? current : DEFAULT_LOGO_ID;
  const former = read(storage, legacySelectedLogo);
  if (!known(former)) return DEFAULT_LOGO_ID;
  store_selected_logo_id(storage, former);
  return former;
}

export function store_selected_logo_id(storage: StorageArea | null, id: string): void {
  try {
    storage?.setItem(AppIdentity.storageKeys.selectedLogo, id);
  } catch {
    // the choice is then kept for this page only
  }
}
