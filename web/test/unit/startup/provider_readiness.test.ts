import { describe, expect, it, vi } from 'vitest';
import { ProviderReadiness, READINESS_NOTICE_KEY, type ProviderReadinessDeps } from '../../../src/startup/provider_readiness';

interface Probe { provider: string; signal: AbortSignal; resolve(ok: boolean): void; reject(error: unknown): void }

function harness(overrides: Partial<ProviderReadinessDeps> = {}) {
  const probes: Probe[] = [];
  const warnings: string[] = [];
  const dismissed: string[] = [];
  const errors: string[] = [];
  const readyLists: string[][] = [];
  let resumed = 0;
  const deps: ProviderReadinessDeps = {
    isStopped: () => false,
    queryUnavailable: () => false,
    nativeOcr: () => true,
    supportedProviders: () => ['windows-media-ocr', 'windows-media-ocr-english', 'paddleocr', 'none'],
    probe: (provider, signal) => new Promise<boolean>((resolve, reject) => probes.push({ provider, signal, resolve, reject })),
    pipeline: { setReadyProviders: (list) => readyLists.push([...list]), resumeDisabled: () => { resumed += 1; } },
    notices: {
      notifyWarning: (message) => warnings.push(message),
      dismissKey: (key) => dismissed.push(key),
      notifyError: (error) => errors.push(error.message),
    },
    ...overrides,
  };
  const readiness = new ProviderReadiness(deps);
  return { readiness, probes, warnings, dismissed, errors, readyLists, resumed: () => resumed };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('ProviderReadiness.check', () => {
  it('shares one probe per engine and remembers the answer', async () => {
    const h = harness();
    const first = h.readiness.check('windows-media-ocr');
    const second = h.readiness.check('windows-media-ocr');
    await settle();
    expect(h.probes).toHaveLength(1);
    h.probes[0]!.resolve(true);
    expect(await first).toBe(true);
    expect(await second).toBe(true);
    expect(await h.readiness.check('windows-media-ocr')).toBe(true);
    expect(h.probes).toHaveLength(1);
    expect(h.readyLists.at(-1)).toEqual(['windows-media-ocr']);
    expect(h.resumed()).toBe(1);
    expect(h.dismissed).toContain(READINESS_NOTICE_KEY);
  });

  it.each([
    ['none', {}],
    ['apple-vision', {}],
    ['windows-media-ocr', { queryUnavailable: () => true }],
    ['windows-media-ocr', { nativeOcr: () => false }],
    ['windows-media-ocr', { isStopped: () => true }],
  ] as Array<[string, Partial<ProviderReadinessDeps>]>)('answers false without a probe for %s %o', async (provider, overrides) => {
    const h = harness(overrides);
    expect(await h.readiness.check(provider)).toBe(false);
    expect(h.probes).toHaveLength(0);
  });

  it('warns once an engine fails, is not probed again until its failure is forgotten', async () => {
    const h = harness();
    const answer = h.readiness.check('paddleocr');
    await settle();
    h.probes[0]!.resolve(false);
    expect(await answer).toBe(false);
    expect(h.warnings).toEqual(['文字辨識引擎尚未就緒，已保留原設定與待辨識收據；目前可繼續拍照。請檢查引擎後重試。']);
    expect(h.readiness.notReady).toBe(true);
    expect(await h.readiness.check('paddleocr')).toBe(false);
    expect(h.probes).toHaveLength(1);
    h.readiness.forgetFailures();
    void h.readiness.check('paddleocr');
    await settle();
    expect(h.probes).toHaveLength(2);
  });

  it('a quiet failing check shows no warning', async () => {
    const h = harness();
    const answer = h.readiness.check('paddleocr', { quiet: true });
    await settle();
    h.probes[0]!.resolve(false);
    await answer;
    expect(h.warnings).toEqual([]);
  });

  it('a probe error is shown with its fallback and counts as not ready', async () => {
    const h = harness();
    const answer = h.readiness.check('paddleocr');
    await settle();
    h.probes[0]!.reject(undefined);
    expect(await answer).toBe(false);
    expect(h.errors).toEqual(['文字辨識引擎檢查失敗']);
  });

  it('a reset aborts the probe in flight and ignores its late answer', async () => {
    const h = harness();
    const stale = h.readiness.check('windows-media-ocr');
    await settle();
    h.readiness.reset({ keepReady: false });
    expect(h.probes[0]!.signal.aborted).toBe(true);
    h.probes[0]!.resolve(true);
    await stale;
    expect(h.readiness.readyProviders()).toEqual([]);
    expect(h.readyLists).toEqual([]);
  });
});

describe('ProviderReadiness.prepare and findReady', () => {
  it('a new engine choice resets the checks but keeps the ready ones', async () => {
    const h = harness();
    const first = h.readiness.prepare('windows-media-ocr');
    await settle();
    h.probes[0]!.resolve(true);
    await first;
    const second = h.readiness.prepare('paddleocr');
    await settle();
    h.probes[1]!.resolve(false);
    await second;
    expect(h.readiness.readyProviders()).toEqual(['windows-media-ocr']);
    const again = h.readiness.prepare('paddleocr');
    await settle();
    expect(h.probes).toHaveLength(3);
    h.probes[2]!.resolve(true);
    await again;
    expect(h.readiness.readyProviders()).toEqual(['windows-media-ocr', 'paddleocr']);
  });

  it('the automatic choice tries the candidates in order, quietly', async () => {
    const h = harness();
    const chosen = h.readiness.findReady(new AbortController().signal);
    await settle();
    expect(h.probes.map((p) => p.provider)).toEqual(['paddleocr']);
    h.probes[0]!.resolve(false);
    await settle();
    expect(h.probes.map((p) => p.provider)).toEqual(['paddleocr', 'windows-media-ocr-english']);
    h.probes[1]!.resolve(true);
    expect(await chosen).toBe('windows-media-ocr-english');
    expect(h.warnings).toEqual([]);
  });

  it('an aborted choice answers none and resets the checks', async () => {
    const h = harness();
    const controller = new AbortController();
    const chosen = h.readiness.findReady(controller.signal);
    await settle();
    controller.abort();
    expect(h.probes[0]!.signal.aborted).toBe(true);
    h.probes[0]!.resolve(true);
    expect(await chosen).toBeNull();
    expect(h.readiness.readyProviders()).toEqual([]);
  });

  it('nothing is prepared after shutdown', async () => {
    const resume = vi.fn();
    const h = harness({ isStopped: () => true, pipeline: { setReadyProviders: vi.fn(), resumeDisabled: resume } });
    await h.readiness.prepare('paddleocr');
    expect(resume).not.toHaveBeenCalled();
  });
});
