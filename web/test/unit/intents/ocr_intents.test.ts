import { describe, expect, it } from 'vitest';
import { OCR_SELECTION_KEY, OcrIntents, OcrSelectionTexts } from '../../../src/intents/ocr_intents';
import { save_settings } from '../../../src/intents/intent_support';
import type { OcrProvider, PartialSettings } from '../../../src/settings/app_settings';
import { SettingsRepository } from '../../../src/settings/settings_repository';
import { AppStateStore } from '../../../src/state/app_state_store';
import { native_capabilities, NoticeRecorder } from '../../support/intent_world';

interface Pick { signal: AbortSignal; answer: (provider: string | null) => void; fail: () => void }

async function ocr_world(options: { provider?: OcrProvider; providers?: string[]; prepareThrows?: boolean } = {}) {
  let text: string | null = null;
  const settings = new SettingsRepository({ load: async () => text, save: async (json) => { text = json; } });
  await settings.load();
  const store = new AppStateStore(settings.getSettings());
  await save_settings(settings, store, { ocrProvider: options.provider ?? 'none', receiptOcrEnabled: false });
  const notices = new NoticeRecorder();
  const prepared: string[] = [];
  const picks: Pick[] = [];
  const retried: string[] = [];
  const host = { ready: true };
  let capabilities = native_capabilities();
  let failRetry = false;
  const intents = new OcrIntents(host, {
    store, notifications: notices, settings,
    persistSettings: async (partial: PartialSettings) => {
      await save_settings(settings, store, partial);
      return true;
    },
    prepareOcrProvider: (provider) => {
      if (options.prepareThrows) throw new Error('');
      prepared.push(provider);
    },
    findReadyOcrProvider: (signal) => new Promise((resolve, reject) => {
      picks.push({ signal, answer: resolve, fail: () => reject(new Error('probe crashed')) });
    }),
    getRuntimeCapabilities: () => capabilities,
    getOcrProviders: () => options.providers ?? ['windows-media-ocr', 'paddleocr', 'none'],
    receiptProcessing: { retryFailed: async () => { if (failRetry) throw new Error(''); retried.push('retry'); } },
  });
  return {
    intents, settings, store, notices, prepared, picks, retried, host,
    setCapabilities: (next: typeof capabilities) => { capabilities = next; },
    failRetry: () => { failRetry = true; },
  };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('whether recognition can run', () => {
  it.each([
    ['native with an engine', 'native', ['paddleocr', 'none'], true],
    ['native with no engine but none', 'native', ['none'], false],
    ['without native recognition', 'none', ['paddleocr'], false],
  ] as const)('%s: %s', async (_name, ocrProviders, providers, expected) => {
    const world = await ocr_world({ providers: [...providers] });
    world.setCapabilities({ ...native_capabilities(), ocrProviders });
    expect(world.intents.canUseOcr()).toBe(expected);
  });
});

describe('automatic engine choice', () => {
  it('turning recognition on without an engine picks the first ready one', async () => {
    const world = await ocr_world();
    const on = world.intents.toggleReceiptOcr(true);
    await tick();
    expect(world.store.getState().ocrSelectionPending).toBe(true);
    expect(world.notices.shown[0]).toEqual({ level: 'info', message: OcrSelectionTexts.checking, options: { durationMs: null, dedupeKey: OCR_SELECTION_KEY } });
    world.picks[0]!.answer('paddleocr');
    await on;
    expect(world.settings.getSettings()).toMatchObject({ ocrProvider: 'paddleocr', receiptOcrEnabled: true });
    expect(world.prepared).toEqual(['paddleocr']);
    expect(world.store.getState().ocrSelectionPending).toBe(false);
    expect(world.notices.shown.at(-1)).toEqual({ level: 'success', message: OcrSelectionTexts.chosen, options: { dedupeKey: OCR_SELECTION_KEY } });
  });

  it.each([
    ['no ready engine', (pick: Pick) => pick.answer(null)],
    ['only "none"', (pick: Pick) => pick.answer('none')],
    ['an engine this installation lacks', (pick: Pick) => pick.answer('apple-vision')],
    ['a failing search', (pick: Pick) => pick.fail()],
  ])('%s leaves recognition off with the warning', async (_name, answer) => {
    const world = await ocr_world();
    const on = world.intents.toggleReceiptOcr(true);
    await tick();
    answer(world.picks[0]!);
    await on;
    expect(world.settings.getSettings()).toMatchObject({ ocrProvider: 'none', receiptOcrEnabled: false });
    expect(world.notices.shown.at(-1)).toEqual({ level: 'warning', message: OcrSelectionTexts.noneReady, options: { dedupeKey: OCR_SELECTION_KEY } });
    expect(world.prepared).toEqual([]);
  });

  it('switching off during the search ends it: its answer is dropped and its notice dismissed', async () => {
    const world = await ocr_world();
    const on = world.intents.toggleReceiptOcr(true);
    await tick();
    world.store.setNotice({ id: 1, level: 'info', message: OcrSelectionTexts.checking, actions: [], createdAt: 0, durationMs: null, dedupeKey: OCR_SELECTION_KEY });
    await world.intents.toggleReceiptOcr(false);
    expect(world.picks[0]!.signal.aborted).toBe(true);
    expect(world.notices.dismissed).toBe(1);
    world.picks[0]!.answer('paddleocr');
    await on;
    expect(world.settings.getSettings()).toMatchObject({ ocrProvider: 'none', receiptOcrEnabled: false });
    expect(world.store.getState().ocrSelectionPending).toBe(false);
  });

  it('a newer search supersedes an older one', async () => {
    const world = await ocr_world();
    const first = world.intents.toggleReceiptOcr(true);
    await tick();
    const second = world.intents.toggleReceiptOcr(true);
    await tick();
    world.picks[0]!.answer('windows-media-ocr');
    world.picks[1]!.answer('paddleocr');
    await Promise.all([first, second]);
    expect(world.settings.getSettings().ocrProvider).toBe('paddleocr');
    expect(world.prepared).toEqual(['paddleocr']);
  });

  it('a search that ends after the controller stopped being ready changes nothing', async () => {
    const world = await ocr_world();
    const on = world.intents.toggleReceiptOcr(true);
    await tick();
    world.host.ready = false;
    world.picks[0]!.answer('paddleocr');
    await on;
    expect(world.settings.getSettings().receiptOcrEnabled).toBe(false);
  });
});

describe('choosing the engine', () => {
  it('with an engine chosen, turning on saves and prepares it; without recognition it does nothing', async () => {
    const world = await ocr_world({ provider: 'windows-media-ocr' });
    await world.intents.toggleReceiptOcr(true);
    expect(world.settings.getSettings().receiptOcrEnabled).toBe(true);
    expect(world.prepared).toEqual(['windows-media-ocr']);
    expect(world.picks).toEqual([]);

    const none = await ocr_world({ provider: 'windows-media-ocr' });
    none.setCapabilities({ ...native_capabilities(), ocrProviders: 'none' });
    await none.intents.toggleReceiptOcr(true);
    expect(none.settings.getSettings().receiptOcrEnabled).toBe(false);
  });

  it.each([
    ['paddleocr', 'paddleocr', ['paddleocr']],
    ['apple-vision', 'windows-media-ocr', []],
    ['none', 'windows-media-ocr', []],
  ] as const)('choosing %s keeps %s', async (provider, kept, prepared) => {
    const world = await ocr_world({ provider: 'windows-media-ocr' });
    await world.intents.setOcrProvider(provider);
    expect(world.settings.getSettings().ocrProvider).toBe(kept);
    expect(world.prepared).toEqual(prepared);
  });

  it('retrying failed recognitions prepares the engine first; a failure shows its fallback', async () => {
    const world = await ocr_world({ provider: 'paddleocr' });
    await world.intents.retryFailedOcr();
    expect(world.prepared).toEqual(['paddleocr']);
    expect(world.retried).toEqual(['retry']);
    world.failRetry();
    await world.intents.retryFailedOcr();
    expect(world.notices.shown.at(-1)).toEqual({ level: 'error', code: 'UNKNOWN', message: OcrSelectionTexts.retryFailed });
  });

  it('an engine check that throws is shown, never thrown to the view', async () => {
    const world = await ocr_world({ provider: 'windows-media-ocr', prepareThrows: true });
    await expect(world.intents.setOcrProvider('paddleocr')).resolves.toBeUndefined();
    expect(world.settings.getSettings().ocrProvider).toBe('paddleocr');
    expect(world.notices.shown).toEqual([{ level: 'error', code: 'UNKNOWN', message: OcrSelectionTexts.checkFailed }]);
  });
});
