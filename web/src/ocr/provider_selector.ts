// Which OCR providers this runtime offers, whether one is ready, and the automatic choice. None of
// these fail: a failed query means only "none", a failed probe means "not ready".
import { make_app_error, own_data } from '../bridge/app_error';
import type { NativeOperations } from '../bridge/native_facade';
import { with_timeout } from '../bridge/with_timeout';
import type { Clock } from '../platform/clock';
import type { IdSource } from '../platform/ids';
import { OcrProviders, type OcrProvider } from '../settings/app_settings';

export const PROVIDER_LIST_TIMEOUT_MS = 4000;
export const PROVIDER_PROBE_TIMEOUT_MS = 185_000;

export interface ProviderList {
  status: 'ok' | 'unavailable';
  providers: OcrProvider[];
}

type ProviderCommands = Partial<Pick<NativeOperations, 'getSupportedOcrProviders' | 'probeOcrProvider' | 'cancelOcr'>>;

const knownProviders: ReadonlySet<unknown> = new Set(OcrProviders);
const unavailable = (): ProviderList => ({ status: 'unavailable', providers: ['none'] });

export async function list_ocr_providers(commands: ProviderCommands, clock: Clock): Promise<ProviderList> {
  const query = commands.getSupportedOcrProviders;
  if (!query) return unavailable();
  try {
    const reply: unknown = await with_timeout(clock, Promise.resolve().then(() => query.call(commands)),
      PROVIDER_LIST_TIMEOUT_MS, 'OCR_UNAVAILABLE', '無法查詢文字辨識引擎');
    if (!Array.isArray(reply) || !reply.every((id) => knownProviders.has(id))) return unavailable();
    return { status: 'ok', providers: [...new Set([...(reply as OcrProvider[]), 'none' as const])] };
  } catch {
    return unavailable();
  }
}

export async function probe_ocr_provider(
  commands: ProviderCommands, provider: string, signal: AbortSignal, clock: Clock, ids: IdSource,
): Promise<boolean> {
  if (signal.aborted) return false;
  if (provider === 'none') return true;
  const probe = commands.probeOcrProvider;
  if (!probe) return false;
  const requestId = ids.randomUuid();
  const cancel = () => {
    commands.cancelOcr?.(requestId).catch(() => undefined);
  };
  let timer: ReturnType<Clock['setTimeout']> | null = null;
  let onAbort: (() => void) | null = null;
  const stopped = new Promise<never>((_resolve, reject) => {
    onAbort = () => {
      cancel();
      reject(make_app_error('OCR_CANCELLED', '文字辨識引擎檢查已取消'));
    };
    signal.addEventListener('abort', onAbort, { once: true });
    timer = clock.setTimeout(() => {
      cancel();
      reject(make_app_error('OCR_TIMEOUT', '文字辨識引擎檢查逾時'));
    }, PROVIDER_PROBE_TIMEOUT_MS);
  });
  try {
    const reply = await Promise.race([Promise.resolve().then(() => probe.call(commands, provider, requestId)), stopped]);
    return own_data(reply, 'ready') === true;
  } catch {
    return false;
  } finally {
    clock.clearTimeout(timer);
    if (onAbort) signal.removeEventListener('abort', onAbort);
  }
}

/** The providers the automatic choice tries, in order, among those the runtime offers. */
export function automatic_candidates(supported: readonly string[]): OcrProvider[] {
  const order: OcrProvider[] = supported.includes('apple-vision')
    ? ['apple-vision', 'paddleocr']
    : ['paddleocr', 'windows-media-ocr-english', 'windows-media-ocr'];
  return order.filter((provider) => supported.includes(provider));
}

export async function pick_ocr_provider(
  supported: readonly string[],
  probe: (provider: OcrProvider) => Promise<boolean>,
  signal: AbortSignal,
): Promise<OcrProvider | null> {
  for (const candidate of automatic_candidates(supported)) {
    if (signal.aborted) return null;
    const ready = await probe(candidate).catch(() => false);
    if (signal.aborted) return null;
    if (ready) return candidate;
  }
  return null;
}
