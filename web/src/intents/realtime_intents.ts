// The real-time recognition mode: uploads that ask the service to recognise at once, at a price
// the user confirmed. It is off at start and after every credential or address change.
import { make_app_error, to_app_error } from '../bridge/app_error';
import type { UploadRequestOptions } from '../receipts/work_record';
import type { AppStateStore } from '../state/app_state_store';
import type { IntentNotices, IntentSettings } from './intent_support';

export interface RealtimeUploadParameters {
  unitPricePoints: number;
  priceVersion: string;
}

export const RealtimeTexts = {
  loginFirst: '請先登入後再開啟即時模式',
  unavailable: '即時模式目前不可用或價格資料無效，請稍後重試',
  priceFailed: '無法取得即時模式價格，請稍後重試',
  noPriceQuery: '此環境無法查詢即時模式價格',
} as const;

export interface RealtimeIntentHost {
  readonly ready: boolean;
  canUpload(): boolean;
}

export interface RealtimeIntentDependencies {
  store: Pick<AppStateStore, 'setRealtimeUpload'>;
  notifications: IntentNotices;
  settings: Pick<IntentSettings, 'getSettings'>;
  getRecognitionOptions?: (baseUrl: string) => Promise<unknown>;
}

const member = (value: unknown, key: string): unknown =>
  typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[key] : undefined;

/** The price of the service's options, or null when real-time recognition is not offered at a valid price. */
export function realtime_parameters_of(options: unknown): RealtimeUploadParameters | null {
  if (member(options, 'points_billing_enabled') !== true) return null;
  const realtime = member(options, 'realtime');
  const unitPricePoints = member(realtime, 'unit_price_points');
  const priceVersion = member(realtime, 'price_version');
  if (member(realtime, 'enabled') !== true) return null;
  if (typeof unitPricePoints !== 'number' || !Number.isFinite(unitPricePoints) || unitPricePoints < 0) return null;
  if (typeof priceVersion !== 'string' || priceVersion.trim() === '') return null;
  return { unitPricePoints, priceVersion };
}

export class RealtimeIntents {
  private realtimeGeneration = 0;

  constructor(
    private readonly host: RealtimeIntentHost,
    private readonly deps: RealtimeIntentDependencies,
  ) {}

  resetRealtimeUpload(): void {
    this.realtimeGeneration += 1;
    this.deps.store.setRealtimeUpload(null);
  }

  /** `confirm` shows the price and answers whether the user accepts it. */
  async toggleRealtimeUpload(enabled: boolean, confirm: (price: RealtimeUploadParameters) => Promise<boolean> | boolean): Promise<void> {
    if (!enabled) {
      this.resetRealtimeUpload();
      return;
    }
    if (!this.host.ready || !this.host.canUpload()) return;
    const settings = this.deps.settings.getSettings();
    if (!settings.uploadCredentialConfigured) {
      this.deps.notifications.notifyWarning(RealtimeTexts.loginFirst);
      return;
    }
    const generation = ++this.realtimeGeneration;
    const baseUrl = settings.uploadBaseUrl;
    const current = () => {
      const now = this.deps.settings.getSettings();
      return this.host.ready && generation === this.realtimeGeneration && now.uploadBaseUrl === baseUrl &&
        now.uploadCredentialConfigured;
    };
    try {
      if (!this.deps.getRecognitionOptions) throw make_app_error('UNKNOWN', RealtimeTexts.noPriceQuery);
      const options = await this.deps.getRecognitionOptions(baseUrl);
      if (!current()) return;
      const price = realtime_parameters_of(options);
      if (price === null) {
        this.deps.notifications.notifyWarning(RealtimeTexts.unavailable);
        return;
      }
      if ((await confirm({ ...price })) && current()) this.deps.store.setRealtimeUpload(price);
    } catch (error) {
      if (current()) this.deps.notifications.notifyError(make_app_error(to_app_error(error).code, RealtimeTexts.priceFailed));
    }
  }
}

/** The state's real-time choice as the options an upload request carries, or null. */
export function realtime_request_options(value: unknown): UploadRequestOptions | null {
  const priceVersion = member(value, 'priceVersion');
  return typeof priceVersion === 'string' && priceVersion.trim() !== ''
    ? { autoRecognition: 'realtime', acceptedPriceVersion: priceVersion } : null;
}
