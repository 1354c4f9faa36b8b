// One recognition of a receipt's processing snapshot, under a client-side deadline. The client
// never throws: a deadline, a cancel, an invalid reply or a native error all end as the
// "unavailable" result with their code. The native provider cancels the native job of the same
// request id when the deadline aborts it, so a late reply is ignored and the job does not linger.
import { error_code_of, make_app_error, own_data } from '../bridge/app_error';
import type { NativeOperations, WorkToken } from '../bridge/native_facade';
import type { Clock } from '../platform/clock';
import type { IdSource } from '../platform/ids';
import { check_work_token } from '../receipts/work_record';
import { unavailable_ocr_result, type OcrResult } from './ocr_result';

export const DEFAULT_OCR_TIMEOUT_MS = 185_000;
export const OCR_TIMEOUT_MESSAGE = '文字辨識超時';
export const OCR_CANCELLED_MESSAGE = '文字辨識已取消';

export interface OcrRequest {
  requestId: string;
  token: WorkToken | undefined;
  signal: AbortSignal;
}

export interface RecognitionProvider {
  /** The provider identifier of the moment (read at each call), or a function giving it. */
  readonly id?: string | (() => string);
  recognize(input: unknown, request: OcrRequest): Promise<unknown>;
}

export class OcrClient {
  private readonly timeoutMs: number;

  constructor(
    private readonly provider: RecognitionProvider | null,
    private readonly clock: Clock,
    private readonly ids: IdSource,
    timeout: number | { timeoutMs?: number } = DEFAULT_OCR_TIMEOUT_MS,
  ) {
    const ms = typeof timeout === 'number' ? timeout : timeout.timeoutMs ?? DEFAULT_OCR_TIMEOUT_MS;
    this.timeoutMs = Number.isFinite(ms) ? Math.max(1, ms) : DEFAULT_OCR_TIMEOUT_MS;
  }

  async recognize(input: unknown, token?: WorkToken): Promise<OcrResult> {
    const started = this.clock.monotonic();
    const elapsed = () => Math.max(0, this.clock.monotonic() - started);
    const provider = this.provider;
    if (!provider) return unavailable_ocr_result(elapsed());
    const controller = new AbortController();
    let timer: ReturnType<Clock['setTimeout']> | null = null;
    const deadline = new Promise<never>((_resolve, reject) => {
      timer = this.clock.setTimeout(() => {
        controller.abort();
        reject(make_app_error('OCR_TIMEOUT', OCR_TIMEOUT_MESSAGE));
      }, this.timeoutMs);
    });
    try {
      const request: OcrRequest = { requestId: this.ids.randomUuid(), token, signal: controller.signal };
      const reply = await Promise.race([Promise.resolve().then(() => provider.recognize(input, request)), deadline]);
      const text = own_data(reply, 'text');
      const confidence = own_data(reply, 'confidence');
      if (typeof text !== 'string' || typeof confidence !== 'number' || !Number.isFinite(confidence) ||
        confidence < 0 || confidence > 1) {
        return unavailable_ocr_result(elapsed(), 'OCR_INVALID_RESULT');
      }
      return { text, confidence: Math.min(1, Math.max(0, confidence)), provider: provider_id(provider), elapsedMs: elapsed() };
    } catch (error) {
      const code = error_code_of(error);
      return unavailable_ocr_result(elapsed(), code === undefined || code === 'UNKNOWN' ? 'OCR_UNAVAILABLE' : code);
    } finally {
      this.clock.clearTimeout(timer);
    }
  }
}

function provider_id(provider: RecognitionProvider): string {
  const id = provider.id;
  if (typeof id === 'function') return id();
  return typeof id === 'string' ? id : 'cpu';
}

type RecognitionCommands = Partial<Pick<NativeOperations, 'ocrRecognize' | 'cancelOcr'>>;

/** The provider the client calls in the desktop application: `ocr_recognize` on the snapshot. */
export function native_ocr_provider(commands: RecognitionCommands, currentProvider: () => string): RecognitionProvider {
  return {
    get id() {
      return currentProvider();
    },
    async recognize(input, request) {
      const provider = currentProvider();
      if (provider === 'none') return { text: '', confidence: 0 };
      if (typeof input !== 'string') throw make_app_error('INVALID_ARGUMENT', '此辨識引擎需要已儲存的處理影像');
      const recognizeCommand = commands.ocrRecognize;
      if (!recognizeCommand) throw make_app_error('OCR_UNAVAILABLE', '此環境無法使用文字辨識');
      if (!request.token) throw make_app_error('INVALID_ARGUMENT', '文字辨識缺少收據版本');
      const token = check_work_token(request.token);
      if (!token.ok) throw token.error;
      if (request.signal.aborted) throw make_app_error('OCR_CANCELLED', OCR_CANCELLED_MESSAGE);
      const onAbort = () => {
        commands.cancelOcr?.(request.requestId).catch(() => undefined);
      };
      request.signal.addEventListener('abort', onAbort, { once: true });
      try {
        return await recognizeCommand.call(commands, provider, input, request.requestId, token.value);
      } finally {
        request.signal.removeEventListener('abort', onAbort);
      }
    },
  };
}
