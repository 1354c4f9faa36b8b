// A save folder may hold at most as many receipts as one scan lists: the commit of one more is
// refused with RECEIPT_LIMIT_REACHED, as is a start-up over a folder past it. From a little
// below the limit the user is told beforehand, with the cure (another folder) at hand.
import { name_in_folder } from '../receipts/photo_names';
import type { NoticeAction } from '../state/error_copy';

export const FOLDER_RECEIPT_LIMIT = 10_000;
export const FOLDER_WARNING_FROM = 9_500;
export const FOLDER_CAPACITY_NOTICE_KEY = 'folder-capacity';

const grouped = (count: number) => String(count).replace(/\B(?=(\d{3})+(?!\d))/g, ',');

export function folder_capacity_warning(
  sidecars: number, pickerAvailable: boolean,
): { message: string; actions: NoticeAction[] } | null {
  if (sidecars < FOLDER_WARNING_FROM) return null;
  const message = `此儲存資料夾已有 ${grouped(sidecars)} 筆收據，接近 ${grouped(FOLDER_RECEIPT_LIMIT)} 筆上限；` +
    '超過上限後將無法開啟此資料夾。請重新選擇儲存資料夾，新收據將存入新的資料夾。';
  const actions: NoticeAction[] = pickerAvailable ? [{ actionId: 'choose-directory', label: '重新選擇資料夾' }] : [];
  return { message, actions };
}

/**
 * The save folder's receipts counted through a session: the start-up's scan gives the count,
 * each sidecar a commit creates in that folder adds one. The warning is shown when the count
 * crosses the warning line, once per crossing; start-up shows its own.
 */
export class FolderCapacityWatch {
  private folder: string | null = null;
  private count = 0;

  constructor(private readonly warn: (sidecars: number) => void) {}

  /** The folder that start-up scanned and how many sidecars the scan listed. */
  start(folder: string, sidecars: number): void {
    this.folder = folder;
    this.count = sidecars;
  }

  created(path: string): void {
    if (this.folder === null || name_in_folder(path, this.folder) === null) return;
    const before = this.count;
    this.count += 1;
    if (before < FOLDER_WARNING_FROM && this.count >= FOLDER_WARNING_FROM) this.warn(this.count);
  }
}
