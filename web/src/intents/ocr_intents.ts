// Choosing and preparing the text recognition engine. Turning recognition on without a chosen
// engine picks the first ready one automatically; that pick ends when the user changes anything
// about recognition, the settings are reloaded or the controller stops.
import { to_app_error } from '../bridge/app_error';
import type { RuntimeCapabilities } from '../bridge/runtime_capabilities';
import type { OcrProvider, PartialSettings } from '../settings/app_settings';
import type { AppStateStore } from '../state/app_state_store';
import type { NotificationCenter } from '../state/notification_center';
import type { IntentNotices, IntentSettings } from './intent_support';

export const OCR_SELECTION_KEY = 'ocr-auto-selection';
export const OcrSelectionTexts = {
  checking: '正在檢查可用的文字辨識引擎…',
  noneReady: '沒有已就緒的文字辨識引擎，未開啟發票內容辨識。請檢查引擎後重新開啟此開關重試。',
  chosen: '已選擇可用的文字辨識引擎並開啟發票內容辨識',
  retryFailed: '重試辨識失敗',
  checkFailed: '文字辨識引擎檢查失敗',
} as const;

export interface OcrIntentHost {
  readonly ready: boolean;
}

export interface OcrIntentDependencies {
  store: Pick<AppStateStore, 'getState' | 'setOcrSelectionPending'>;
  notifications: IntentNotices & Pick<NotificationCenter, 'dismissActive'>;
  settings: Pick<IntentSettings, 'getSettings'>;
  persistSettings(partial: PartialSettings): Promise<boolean>;
  prepareOcrProvider(provider: OcrProvider): Promise<unknown> | unknown;
  findReadyOcrProvider(signal: AbortSignal): Promise<string | null>;
  getRuntimeCapabilities(): RuntimeCapabilities;
  getOcrProviders(): readonly string[];
  receiptProcessing: { retryFailed(): Promise<unknown> | unknown };
}

export class OcrIntents {
  /** The running automatic pick, or null. */
  private ocrSelection: AbortController | null = null;

  constructor(
    private readonly host: OcrIntentHost,
    private readonly deps: OcrIntentDependencies,
  ) {}

  canUseOcr(): boolean {
    return this.deps.getRuntimeCapabilities().ocrProviders === 'native' &&
      this.deps.getOcrProviders().some((provider) => provider !== 'none');
  }

  cancelOcrSelection(): void {
    const running = this.ocrSelection;
    running?.abort();
    this.ocrSelection = null;
    this.deps.store.setOcrSelectionPending(false);
    if (running && this.deps.store.getState().notice?.dedupeKey === OCR_SELECTION_KEY) this.deps.notifications.dismissActive();
  }

  async toggleReceiptOcr(enabled: boolean): Promise<void> {
    this.cancelOcrSelection();
    if (!this.host.ready) return;
    if (!enabled) {
      await this.deps.persistSettings({ receiptOcrEnabled: false });
      return;
    }
    if (this.deps.settings.getSettings().ocrProvider === 'none') {
      await this.pick_ready_provider();
      return;
    }
    if (!this.canUseOcr()) return;
    if (await this.deps.persistSettings({ receiptOcrEnabled: true })) await this.prepare(this.deps.settings.getSettings().ocrProvider);
  }

  async setOcrProvider(provider: OcrProvider): Promise<void> {
    this.cancelOcrSelection();
    if (!this.host.ready || !this.canUseOcr() || !this.supported(provider)) return;
    if (await this.deps.persistSettings({ ocrProvider: provider })) await this.prepare(provider);
  }

  async retryFailedOcr(): Promise<void> {
    if (!this.host.ready || !this.canUseOcr()) return;
    try {
      await this.deps.prepareOcrProvider(this.deps.settings.getSettings().ocrProvider);
      await this.deps.receiptProcessing.retryFailed();
    } catch (error) {
      this.deps.notifications.notifyError(to_app_error(error, OcrSelectionTexts.retryFailed));
    }
  }

  /** The engine check shows its own outcome; a check that throws is shown here rather than reaching a view. */
  private async prepare(provider: OcrProvider): Promise<void> {
    try {
      await this.deps.prepareOcrProvider(provider);
    } catch (error) {
      this.deps.notifications.notifyError(to_app_error(error, OcrSelectionTexts.checkFailed));
    }
  }

  private supported(provider: string): provider is OcrProvider {
    return provider !== 'none' && this.deps.getOcrProviders().includes(provider);
  }

  private async pick_ready_provider(): Promise<void> {
    const pick = new AbortController();
    this.ocrSelection = pick;
    this.deps.store.setOcrSelectionPending(true);
    const { notifications } = this.deps;
    notifications.notifyInfo(OcrSelectionTexts.checking, { durationMs: null, dedupeKey: OCR_SELECTION_KEY });
    let provider: string | null = null;
    try {
      provider = await this.deps.findReadyOcrProvider(pick.signal);
    } catch {
      provider = null;
    }
    if (!this.host.ready || pick.signal.aborted || this.ocrSelection !== pick) return;
    this.ocrSelection = null;
    this.deps.store.setOcrSelectionPending(false);
    if (provider === null || !this.supported(provider)) {
      await this.deps.persistSettings({ receiptOcrEnabled: false });
      notifications.notifyWarning(OcrSelectionTexts.noneReady, { dedupeKey: OCR_SELECTION_KEY });
      return;
    }
    if (!(await this.deps.persistSettings({ ocrProvider: provider, receiptOcrEnabled: true }))) return;
    await this.prepare(provider);
    notifications.notifySuccess(OcrSelectionTexts.chosen, { dedupeKey: OCR_SELECTION_KEY });
  }
}
