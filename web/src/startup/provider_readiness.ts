// Which OCR engines have passed their readiness probe since the last reset. Probes are shared
// per engine, a reset (a new start-up, a new engine choice) makes every probe in flight stale,
// and the pipeline is told the ready set after each answer so waiting receipts go on.
import { to_app_error, type AppError } from '../bridge/app_error';
import { automatic_candidates } from '../ocr/provider_selector';
import type { OcrProvider } from '../settings/app_settings';

export const READINESS_NOTICE_KEY = 'ocr-provider-readiness';
const readinessWarning = '文字辨識引擎尚未就緒，已保留原設定與待辨識收據；目前可繼續拍照。請檢查引擎後重試。';

export interface ProviderReadinessDeps {
  isStopped(): boolean;
  /** The provider query failed at the last start-up. */
  queryUnavailable(): boolean;
  /** The runtime recognises text natively (`ocrProviders` is "native"). */
  nativeOcr(): boolean;
  supportedProviders(): readonly string[];
  probe(provider: string, signal: AbortSignal): Promise<boolean>;
  pipeline: { setReadyProviders(providers: readonly string[]): void; resumeDisabled(): void };
  notices: {
    notifyWarning(message: string, options: { dedupeKey: string; durationMs: null;
      actions: { actionId: 'retry-recovery'; label: string }[] }): unknown;
    dismissKey(dedupeKey: string): void;
    notifyError(error: AppError): unknown;
  };
}

export class ProviderReadiness {
  private readonly ready = new Set<string>();
  private readonly checking = new Set<string>();
  private readonly pending = new Map<string, Promise<boolean>>();
  private readonly attempted = new Set<string>();
  private readonly failed = new Set<string>();
  private lastChosen: string | null = null;
  private abort = new AbortController();
  private generation = 0;

  constructor(private readonly deps: ProviderReadinessDeps) {}

  get notReady(): boolean {
    return this.failed.size > 0;
  }

  readyProviders(): string[] {
    return [...this.ready];
  }

  hasFailures(): boolean {
    return this.failed.size > 0;
  }

  isChecking(provider: string): boolean {
    return this.checking.has(provider);
  }

  rememberChosen(provider: string): void {
    this.lastChosen = provider;
  }

  reset(options: { keepReady: boolean }): void {
    this.generation += 1;
    this.abort.abort();
    this.abort = new AbortController();
    this.checking.clear();
    this.pending.clear();
    this.attempted.clear();
    this.failed.clear();
    if (!options.keepReady) this.ready.clear();
    for (const provider of this.ready) this.attempted.add(provider);
  }

  /** Forgets the failures so the next check probes again (retry-recovery). */
  forgetFailures(): void {
    for (const provider of this.failed) this.attempted.delete(provider);
    this.failed.clear();
  }

  check(provider: string, options: { quiet?: boolean } = {}): Promise<boolean> {
    const running = this.pending.get(provider);
    if (running) return running;
    if (this.ready.has(provider)) return Promise.resolve(true);
    if (this.deps.isStopped() || this.deps.queryUnavailable() || !this.deps.nativeOcr() || provider === 'none'
      || !this.deps.supportedProviders().includes(provider) || this.attempted.has(provider)) {
      return Promise.resolve(false);
    }
    this.attempted.add(provider);
    this.checking.add(provider);
    const generation = this.generation;
    const probe = Promise.resolve()
      .then(() => this.deps.probe(provider, this.abort.signal))
      .catch((error: unknown) => {
        if (generation === this.generation) this.deps.notices.notifyError(to_app_error(error, '文字辨識引擎檢查失敗'));
        return false;
      })
      .then((ok) => {
        if (generation !== this.generation) return ok;
        this.checking.delete(provider);
        this.pending.delete(provider);
        (ok ? this.ready : this.failed).add(provider);
        if (this.failed.size > 0 && options.quiet !== true) {
          this.deps.notices.notifyWarning(readinessWarning, {
            dedupeKey: READINESS_NOTICE_KEY, durationMs: null,
            actions: [{ actionId: 'retry-recovery', label: '重試引擎檢查' }],
          });
        } else if (this.failed.size === 0) {
          this.deps.notices.dismissKey(READINESS_NOTICE_KEY);
        }
        this.deps.pipeline.setReadyProviders(this.readyProviders());
        if (ok) this.deps.pipeline.resumeDisabled();
        return ok;
      });
    this.pending.set(provider, probe);
    return probe;
  }

  /** The engine setting changed or was chosen again. */
  async prepare(provider: string): Promise<void> {
    if (this.deps.isStopped()) return;
    if (provider !== this.lastChosen) {
      this.reset({ keepReady: true });
      this.lastChosen = provider;
      this.deps.notices.dismissKey(READINESS_NOTICE_KEY);
    } else if (!this.checking.has(provider) && !this.ready.has(provider)) {
      this.attempted.delete(provider);
      this.failed.delete(provider);
    }
    await this.check(provider);
    this.deps.pipeline.setReadyProviders(this.readyProviders());
    this.deps.pipeline.resumeDisabled();
  }

  /** The automatic engine choice: the first candidate, in the selector's order, that is ready. */
  async findReady(signal: AbortSignal): Promise<OcrProvider | null> {
    if (signal.aborted || this.deps.isStopped() || this.deps.queryUnavailable() || !this.deps.nativeOcr()) return null;
    const onAbort = () => this.reset({ keepReady: true });
    signal.addEventListener('abort', onAbort, { once: true });
    try {
      for (const candidate of automatic_candidates(this.deps.supportedProviders())) {
        if (signal.aborted) return null;
        if (!this.checking.has(candidate)) {
          this.ready.delete(candidate);
          this.attempted.delete(candidate);
          this.failed.delete(candidate);
          this.deps.pipeline.setReadyProviders(this.readyProviders());
        }
        const ok = await this.check(candidate, { quiet: true });
        if (signal.aborted) return null;
        if (ok) return candidate;
      }
      return null;
    } finally {
      signal.removeEventListener('abort', onAbort);
    }
  }
}
