// The live inspection view for tuning: what the sample loop measured on the last frame and
// which of the automatic-capture conditions hold, redrawn on every detection change.
import type { AppState } from '../state/app_state';
import { h, set_text, show } from './dom';
import { button_control, type ListenerScope } from './settings_panel_controls';
import { icon, type IconName } from './icons';
import type { Tone } from './shell_text';

/** The sample loop's live metrics (the state's `detection.liveMetrics`). */
export interface LiveMetrics {
  similarity: number | null;
  meanPixelDifference: number | null;
  stabilityScope: 'full' | 'roi';
  stableCount: number;
  targetStableCount: number;
  similarityThreshold: number;
  pixelDifferenceThreshold: number;
  changedSinceCapture: boolean | null;
  inCooldown: boolean;
  cooldownRemainingMs: number;
  receiptDetected: boolean;
  receiptStable: boolean;
  receiptAppearanceDistance: number | null;
  receiptTextScore: number | null;
  receiptConsecutiveFrames: number;
  receiptTargetFrames: number;
  receiptDormant: boolean;
  receiptMotionDistance: number | null;
  receiptMotionChangedPixelRatio: number | null;
  receiptMotionActive: boolean;
  receiptMotionConfirmed: boolean;
  canAutoCapture: boolean;
  gateStatusText: string;
}

interface Card { value: HTMLElement; sub: HTMLElement; badge: HTMLElement; badgeText: HTMLElement; badgeIcon: HTMLElement }
interface CardView { value: string; sub?: string; badge: string; tone: Tone }

const CARDS = [
  ['similarity', '畫面相似度'], ['difference', '平均像素差異'], ['stable-count', '連續穩定影格'],
  ['changed-since-capture', '拍後新變動門控'], ['cooldown', '拍後冷卻計時'], ['receipt', '四邊形發票鎖定'],
] as const;
type CardKey = (typeof CARDS)[number][0];

const GATE_ITEMS = ['camera', 'autoDetect', 'cooldown', 'changed', 'stable', 'receipt'] as const;
type GateKey = (typeof GATE_ITEMS)[number];

const toneIcon: Record<Tone, IconName> = { ok: 'check', warn: 'warning', err: 'warning', muted: 'hourglass' };
const fixed = (value: number | null | undefined, digits: number) =>
  typeof value === 'number' && Number.isFinite(value) ? value.toFixed(digits) : '--';

export class LiveInspectionView {
  readonly element: HTMLElement;
  private readonly gateBanner: HTMLElement;
  private readonly differenceLabel: HTMLElement;
  private readonly progress: HTMLElement;
  private readonly cards = new Map<CardKey, Card>();
  private readonly items = new Map<GateKey, { item: HTMLElement; text: HTMLElement; mark: HTMLElement }>();

  constructor(private readonly doc: Document, scope: ListenerScope, close: () => void) {
    const closeButton = button_control(doc, scope, '關閉', 'live-inspection-close', close);
    closeButton.title = '關閉實時判定參數觀察';
    this.gateBanner = h(doc, 'div', { class: 'gate-status-banner', testid: 'gate-status-banner', attrs: { role: 'status' } });
    this.differenceLabel = h(doc, 'span', { class: 'live-metric-label' });
    this.progress = h(doc, 'div', { class: 'live-metric-progress-bar' });
    const grid = h(doc, 'div', { class: 'live-metric-grid' });
    for (const [key, label] of CARDS) {
      const card: Card = {
        value: h(doc, 'div', { class: 'live-metric-value' }), sub: h(doc, 'div', { class: 'live-metric-sub' }),
        badgeText: h(doc, 'span'), badgeIcon: h(doc, 'span', { class: 'live-metric-badge-icon' }),
        badge: h(doc, 'span', { class: 'live-metric-badge' }),
      };
      card.badge.append(card.badgeIcon, card.badgeText);
      const labelElement = key === 'difference' ? this.differenceLabel : h(doc, 'span', { class: 'live-metric-label', text: label });
      grid.appendChild(h(doc, 'div', { class: 'live-metric-card', testid: `live-metric-${key}` }, [
        h(doc, 'div', { class: 'live-metric-head' }, [labelElement, card.badge]), card.value, card.sub,
        key === 'stable-count' ? h(doc, 'div', { class: 'live-metric-progress' }, [this.progress]) : null,
      ]));
      this.cards.set(key, card);
    }
    const list = h(doc, 'ul', { class: 'gate-checklist-items' });
    for (const key of GATE_ITEMS) {
      const mark = h(doc, 'span', { class: 'gate-item-mark' });
      const text = h(doc, 'span');
      const item = h(doc, 'li', { class: 'gate-item', testid: `gate-item-${key}` }, [mark, text]);
      list.appendChild(item);
      this.items.set(key, { item, text, mark });
    }
    this.element = h(doc, 'section', { class: 'live-inspection-section', testid: 'live-inspection-section', hidden: true }, [
      h(doc, 'div', { class: 'live-inspection-header' }, [
        h(doc, 'h3', { text: '實時判定參數觀察' }), h(doc, 'span', { class: 'live-badge is-pulsing', text: '實時採樣中' }), closeButton,
      ]),
      this.gateBanner, grid,
      h(doc, 'div', { class: 'gate-checklist', testid: 'gate-checklist' }, [
        h(doc, 'h4', { text: '拍照觸發條件即時清單（需全部滿足）' }), list,
      ]),
    ]);
  }

  render(state: AppState): void {
    const shown = state.settings.liveInspectionEnabled;
    show(this.element, shown);
    if (!shown) return;
    const m = (state.detection.liveMetrics ?? null) as LiveMetrics | null;
    const framing = state.settings.receiptFramingMode;
    const waiting = state.detection.state === 'waiting';
    const chroma = state.settings.stability.algorithm === 'chroma';
    set_text(this.gateBanner, m?.gateStatusText || '等待採樣…');
    this.gateBanner.dataset['tone'] = m?.canAutoCapture ? 'ok' : m?.inCooldown ? 'warn' : 'muted';
    set_text(this.differenceLabel, chroma ? '平均色度差異' : '平均像素差異');

    const similarityThreshold = m?.similarityThreshold ?? state.settings.stability.similarityThreshold;
    this.card('similarity', !m || m.similarity === null ? { value: '--%', badge: '--', tone: 'muted' }
      : waiting ? { value: '等待穩定', badge: '參考幀', tone: 'muted' }
        : m.similarity >= m.similarityThreshold
          ? { value: `${(m.similarity * 100).toFixed(2)}%`, badge: '達標', tone: 'ok' }
          : { value: `${(m.similarity * 100).toFixed(2)}%`, badge: '未達標', tone: 'warn' },
    `目標：≥ ${(similarityThreshold * 100).toFixed(1)}%`);

    const differenceThreshold = m?.pixelDifferenceThreshold ?? state.settings.stability.pixelDifferenceThreshold;
    const scope = m?.stabilityScope === 'roi' ? '選框內' : '全畫面';
    this.card('difference', !m || m.meanPixelDifference === null ? { value: '--', badge: '--', tone: 'muted' }
      : waiting ? { value: '等待穩定', badge: '參考幀', tone: 'muted' }
        : { value: m.meanPixelDifference.toFixed(4), ...(m.meanPixelDifference <= m.pixelDifferenceThreshold
          ? { badge: '穩定', tone: 'ok' as Tone } : { badge: '波動中', tone: 'warn' as Tone }) },
    `閾值：≤ ${differenceThreshold.toFixed(4)}（監看：${scope}${chroma ? '，色度不含亮度' : ''}）`);

    const count = m?.stableCount ?? 0;
    const target = m?.targetStableCount ?? state.settings.stability.stableFrameCount;
    const reached = target > 0 && count >= target;
    this.progress.style.width = `${target > 0 ? Math.min(100, Math.round((count / target) * 100)) : 0}%`;
    this.card('stable-count', {
      badge: `${count} / ${target}`, tone: reached ? 'ok' : count > 0 ? 'warn' : 'muted',
      value: reached ? '已達連續穩定影格要求' : waiting ? '等待穩定：本影格不計入累計'
        : m?.receiptMotionConfirmed ? '已確認實質動作：歸零重新累計'
          : m?.receiptMotionActive ? `偵測到輕微動作（灰階證據），暫停累計，保留 ${count} 影格`
            : framing === 'auto' && m?.receiptDetected && !m.receiptStable ? '橙框候選中：綠框鎖定後才開始累計畫面穩定影格'
              : `已連續穩定 ${count} 影格（目標 ${target} 影格）`,
    });

    const changed = m?.changedSinceCapture !== false;
    this.card('changed-since-capture', changed ? { value: '已確認新變更', badge: '可拍攝', tone: 'ok' }
      : { value: '等待變更中', badge: '門控鎖定', tone: 'warn' }, '拍後須偵測到物體移開或換票');
    this.card('cooldown', m?.inCooldown
      ? { value: `冷卻中（剩餘 ${Math.max(0, Math.round(m.cooldownRemainingMs))} ms）`, badge: '計時中', tone: 'warn' }
      : { value: '冷卻已結束', badge: '就緒', tone: 'ok' }, '避免同張畫面短時間重複連拍');
    this.card('receipt', receipt_card(framing, m));

    const stableReached = reached;
    const roi = m?.stabilityScope === 'roi';
    const receiptText = framing !== 'auto' ? '四邊形發票模式（未開啟）'
      : m?.receiptDormant ? '四邊形發票待機中（放入發票自動偵測）' : '四邊形發票已鎖定穩定';
    this.item('camera', '攝影機連線正常', state.camera.connection === 'connected');
    this.item('autoDetect', '自動拍攝開關開啟', state.settings.autoDetectEnabled);
    this.item('cooldown', '拍後冷卻時間結束', !(m?.inCooldown ?? false));
    this.item('changed', '拍後畫面已有新變動', changed);
    this.item('stable', roi ? '選框內連續穩定達標' : '畫面連續像素穩定達標', stableReached);
    this.item('receipt', receiptText, framing !== 'auto' || (m?.receiptStable ?? false));
  }

  private card(key: CardKey, view: CardView, sub?: string): void {
    const card = this.cards.get(key)!;
    set_text(card.value, view.value);
    set_text(card.sub, view.sub ?? sub ?? '');
    set_text(card.badgeText, view.badge);
    if (card.badge.dataset['tone'] !== view.tone) {
      card.badge.dataset['tone'] = view.tone;
      card.badgeIcon.replaceChildren(icon(this.doc, toneIcon[view.tone], 12));
    }
  }

  private item(key: GateKey, text: string, passed: boolean): void {
    const entry = this.items.get(key)!;
    set_text(entry.text, text);
    if (entry.item.classList.contains('is-passed') === passed && entry.mark.firstChild) return;
    entry.item.classList.toggle('is-passed', passed);
    entry.item.classList.toggle('is-blocked', !passed);
    entry.mark.replaceChildren(icon(this.doc, passed ? 'check' : 'x', 12));
  }
}

function receipt_card(framing: string, m: LiveMetrics | null): CardView {
  if (framing === 'off') return { value: '全畫面拍攝', sub: '選框未啟用', badge: '未啟用', tone: 'muted' };
  if (framing === 'manual') return { value: '手動框選模式', sub: '拍照依手動框裁切', badge: '就緒', tone: 'ok' };
  if (m?.receiptDormant) {
    return { value: '未偵測到發票（待機中）', sub: '靜態無目標已停止偵測，放入發票後自動喚醒', badge: '待機休眠', tone: 'muted' };
  }
  let sub = `外觀變動距: ${fixed(m?.receiptAppearanceDistance, 3)} | 文字分數: ${fixed(m?.receiptTextScore, 2)}`;
  if (m && typeof m.receiptMotionDistance === 'number' && m.receiptMotionChangedPixelRatio !== null) {
    const motion = m.receiptMotionConfirmed ? '已確認動作' : m.receiptMotionActive ? '輕微動作候選' : '無明顯動作';
    sub += `｜動作差異: ${fixed(m.receiptMotionDistance, 4)} | 變動比例: ${fixed(m.receiptMotionChangedPixelRatio * 100, 1)}%（${motion}）`;
  }
  if (m?.receiptStable) return { value: '已鎖定穩定發票', sub, badge: '鎖定', tone: 'ok' };
  if (m?.receiptDetected) {
    return { value: `候選追蹤中 (${m.receiptConsecutiveFrames}/${m.receiptTargetFrames})`, sub, badge: '追蹤中', tone: 'warn' };
  }
  return { value: '等待發票', sub, badge: '搜尋中', tone: 'muted' };
}
