import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { native_ocr_provider, OcrClient, type RecognitionProvider } from '../../../src/ocr/ocr_client';
import { OcrQueue } from '../../../src/ocr/ocr_queue';
import type { OcrResult } from '../../../src/ocr/ocr_result';
import {
  automatic_candidates, list_ocr_providers, pick_ocr_provider, probe_ocr_provider,
} from '../../../src/ocr/provider_selector';
import { system_clock } from '../../../src/platform/clock';
import { counting_ids } from '../../support/harness';
import { FakeNative } from '../../support/fake_native';
import { storage_over } from '../../support/storage_harness';

const token = { receiptId: 'r1', contentRevision: 1 };
const SNAPSHOT = '/data/receipt-work/r1.1.a.jpg';

function native_client(timeoutMs?: number, provider = 'windows-media-ocr') {
  const native = new FakeNative();
  const { facade } = storage_over(native);
  const client = new OcrClient(native_ocr_provider(facade, () => provider), system_clock, counting_ids(),
    timeoutMs === undefined ? undefined : { timeoutMs });
  return { native, client };
}

describe('OcrClient', () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it.each([
    [{ text: '發票', confidence: 1 }, { text: '發票', confidence: 1, provider: 'windows-media-ocr' }],
    [{ text: '發票', confidence: 0 }, { text: '發票', confidence: 0, provider: 'windows-media-ocr' }],
    [{ text: '發票', confidence: 1.2 }, { provider: 'unavailable', errorCode: 'OCR_INVALID_RESULT' }],
    [{ text: '發票', confidence: Number.NaN }, { provider: 'unavailable', errorCode: 'OCR_INVALID_RESULT' }],
    [{ text: 7, confidence: 0.5 }, { provider: 'unavailable', errorCode: 'OCR_INVALID_RESULT' }],
    [null, { provider: 'unavailable', errorCode: 'OCR_INVALID_RESULT' }],
  ])('turns the reply %j into %j', async (reply, expected) => {
    const { native, client } = native_client();
    native.script('ocr_recognize', () => reply);
    await expect(client.recognize(SNAPSHOT, token)).resolves.toMatchObject(expected);
    expect(native.named('ocr_recognize')[0]!.args).toMatchObject({ provider: 'windows-media-ocr', path: SNAPSHOT, token });
  });

  it.each([
    ['a native error', { error: { code: 'OCR_BUSY', message: '忙碌' } }, 'OCR_BUSY'],
    ['an unknown code', { error: { code: 'SOMETHING_NEW', message: '?' } }, 'OCR_UNAVAILABLE'],
    ['a refusal text', { refusal: 'invalid args' }, 'OCR_UNAVAILABLE'],
  ])('never throws: %s becomes the unavailable result', async (_name, fault, code) => {
    const { native, client } = native_client();
    native.fault('ocr_recognize', fault);
    await expect(client.recognize(SNAPSHOT, token)).resolves.toEqual(
      { text: '', confidence: 0, provider: 'unavailable', elapsedMs: expect.any(Number), errorCode: code });
  });

  it('times out after 185 s by default and cancels the native job of the same request id', async () => {
    const { native, client } = native_client();
    native.fault('ocr_recognize', { noAnswer: true });
    const pending = client.recognize(SNAPSHOT, token);
    await vi.advanceTimersByTimeAsync(184_999);
    expect(native.named('cancel_ocr')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await expect(pending).resolves.toMatchObject({ provider: 'unavailable', errorCode: 'OCR_TIMEOUT' });
    const requestId = native.named('ocr_recognize')[0]!.args['requestId'];
    expect(native.named('cancel_ocr').map((call) => call.args['requestId'])).toEqual([requestId]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('clears its timer after an answer', async () => {
    const { native, client } = native_client(50);
    native.script('ocr_recognize', () => ({ text: 'a', confidence: 0.5 }));
    await client.recognize(SNAPSHOT, token);
    expect(vi.getTimerCount()).toBe(0);
    expect(native.named('cancel_ocr')).toEqual([]);
  });

  it.each([
    ['no token', SNAPSHOT, undefined, 'INVALID_ARGUMENT'],
    ['a bad token', SNAPSHOT, { receiptId: 'r 1', contentRevision: 1 }, 'INVALID_ARGUMENT'],
    ['bytes instead of a snapshot path', new Uint8Array([1]), token, 'INVALID_ARGUMENT'],
  ])('refuses %s before calling the back end', async (_name, input, given, code) => {
    const { native, client } = native_client();
    await expect(client.recognize(input, given)).resolves.toMatchObject({ provider: 'unavailable', errorCode: code });
    expect(native.named('ocr_recognize')).toEqual([]);
  });

  it('answers an empty text for provider "none", and "unavailable" without a provider or command', async () => {
    const { native, client } = native_client(undefined, 'none');
    await expect(client.recognize(SNAPSHOT, token)).resolves.toMatchObject({ text: '', confidence: 0, provider: 'none' });
    expect(native.named('ocr_recognize')).toEqual([]);
    const bare = new OcrClient(null, system_clock, counting_ids());
    await expect(bare.recognize(SNAPSHOT, token)).resolves.toMatchObject({ provider: 'unavailable', errorCode: 'OCR_UNAVAILABLE' });
    const noCommand = new OcrClient(native_ocr_provider({}, () => 'paddleocr'), system_clock, counting_ids());
    await expect(noCommand.recognize(SNAPSHOT, token)).resolves.toMatchObject({ errorCode: 'OCR_UNAVAILABLE' });
    const anonymous: RecognitionProvider = { recognize: async () => ({ text: 'x', confidence: 0.3 }) };
    await expect(new OcrClient(anonymous, system_clock, counting_ids()).recognize('x')).resolves.toMatchObject({ provider: 'cpu' });
  });
});

describe('provider list, probe and automatic pick', () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it.each([
    [['windows-media-ocr', 'windows-media-ocr-english'], { status: 'ok', providers: ['windows-media-ocr', 'windows-media-ocr-english', 'none'] }],
    [['none', 'paddleocr', 'paddleocr'], { status: 'ok', providers: ['none', 'paddleocr'] }],
    [[], { status: 'ok', providers: ['none'] }],
    [['windows-media-ocr', 'tesseract'], { status: 'unavailable', providers: ['none'] }],
    ['windows-media-ocr', { status: 'unavailable', providers: ['none'] }],
  ])('reads the list %j', async (reply, expected) => {
    const native = new FakeNative();
    native.script('get_supported_ocr_providers', () => reply);
    await expect(list_ocr_providers(storage_over(native).facade, system_clock)).resolves.toEqual(expected);
  });

  it('gives "none" alone when the query fails or takes longer than 4 s', async () => {
    const native = new FakeNative();
    const { facade } = storage_over(native);
    native.fault('get_supported_ocr_providers', { error: { code: 'UNKNOWN', message: 'x' } });
    await expect(list_ocr_providers(facade, system_clock)).resolves.toEqual({ status: 'unavailable', providers: ['none'] });
    native.fault('get_supported_ocr_providers', { noAnswer: true });
    const late = list_ocr_providers(facade, system_clock);
    await vi.advanceTimersByTimeAsync(4000);
    await expect(late).resolves.toEqual({ status: 'unavailable', providers: ['none'] });
    await expect(list_ocr_providers({}, system_clock)).resolves.toEqual({ status: 'unavailable', providers: ['none'] });
  });

  it('probes: ready only for {ready: true}; a time-out or an abort cancels the probe job', async () => {
    const native = new FakeNative();
    const { facade } = storage_over(native);
    const signal = new AbortController().signal;
    native.script('probe_ocr_provider', () => ({ ready: true }));
    await expect(probe_ocr_provider(facade, 'windows-media-ocr', signal, system_clock, counting_ids())).resolves.toBe(true);
    native.script('probe_ocr_provider', () => ({ ready: 'yes' }));
    await expect(probe_ocr_provider(facade, 'windows-media-ocr', signal, system_clock, counting_ids())).resolves.toBe(false);
    await expect(probe_ocr_provider(facade, 'none', signal, system_clock, counting_ids())).resolves.toBe(true);

    native.fault('probe_ocr_provider', { noAnswer: true });
    const slow = probe_ocr_provider(facade, 'paddleocr', signal, system_clock, counting_ids());
    await vi.advanceTimersByTimeAsync(185_000);
    await expect(slow).resolves.toBe(false);
    native.fault('probe_ocr_provider', { noAnswer: true });
    const abort = new AbortController();
    const stopped = probe_ocr_provider(facade, 'paddleocr', abort.signal, system_clock, counting_ids());
    await vi.advanceTimersByTimeAsync(0);
    abort.abort();
    await expect(stopped).resolves.toBe(false);
    expect(native.named('cancel_ocr')).toHaveLength(2);
    await expect(probe_ocr_provider(facade, 'paddleocr', abort.signal, system_clock, counting_ids())).resolves.toBe(false);
  });

  it.each([
    [['windows-media-ocr', 'windows-media-ocr-english', 'none'], ['windows-media-ocr-english', 'windows-media-ocr']],
    [['paddleocr', 'windows-media-ocr', 'none'], ['paddleocr', 'windows-media-ocr']],
    [['apple-vision', 'paddleocr', 'windows-media-ocr'], ['apple-vision', 'paddleocr']],
    [['none'], []],
  ])('tries %j in the order %j', (supported, order) => {
    expect(automatic_candidates(supported)).toEqual(order);
  });

  it('picks the first ready candidate; a failing probe is not ready; an abort ends the pick', async () => {
    const probed: string[] = [];
    const supported = ['windows-media-ocr', 'windows-media-ocr-english', 'paddleocr'];
    const probe = async (provider: string) => {
      probed.push(provider);
      if (provider === 'paddleocr') throw new Error('no runtime');
      return provider === 'windows-media-ocr';
    };
    await expect(pick_ocr_provider(supported, probe, new AbortController().signal)).resolves.toBe('windows-media-ocr');
    expect(probed).toEqual(['paddleocr', 'windows-media-ocr-english', 'windows-media-ocr']);
    const abort = new AbortController();
    await expect(pick_ocr_provider(supported, async () => { abort.abort(); return true; }, abort.signal)).resolves.toBeNull();
    await expect(pick_ocr_provider(supported, async () => false, new AbortController().signal)).resolves.toBeNull();
  });
});

describe('OcrQueue', () => {
  const result = (text: string): OcrResult => ({ text, confidence: 1, provider: 'windows-media-ocr', elapsedMs: 1 });

  it('runs one job at a time, in order of admission', async () => {
    let running = 0;
    let most = 0;
    const order: string[] = [];
    const queue = new OcrQueue<string>({
      recognize: async (input) => {
        running += 1;
        most = Math.max(most, running);
        await new Promise((resolve) => setTimeout(resolve, input === 'a' ? 20 : 1));
        running -= 1;
        return result(input);
      },
    });
    for (const input of ['a', 'b', 'c']) expect(queue.enqueue(input, (r) => { order.push(r.text); })).toBe(true);
    expect(queue.getPendingCount()).toBe(3);
    await queue.idle();
    expect(order).toEqual(['a', 'b', 'c']);
    expect(most).toBe(1);
    expect(queue.getPendingCount()).toBe(0);
  });

  it('refuses the 11th job while 10 are pending and accepts again once capacity frees', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => { release = resolve; });
    const queue = new OcrQueue<number>({ recognize: async (n) => { if (n === 0) await gate; return result(String(n)); } });
    let freed = 0;
    const remove = queue.onCapacityAvailable(() => { freed += 1; });
    for (let n = 0; n < 10; n += 1) expect(queue.enqueue(n, () => {})).toBe(true);
    expect(queue.enqueue(10, () => {})).toBe(false);
    release();
    await vi.waitFor(() => expect(freed).toBeGreaterThan(0));
    expect(queue.enqueue(10, () => {})).toBe(true);
    remove();
    await queue.idle();
    expect(freed).toBe(10);
  });

  it('turns a failing recognition into the unavailable result and reports a failing task', async () => {
    const errors: string[] = [];
    const completed: OcrResult[] = [];
    const queue = new OcrQueue<string>({
      recognize: async () => { throw new Error('boom'); },
      onComplete: (r) => { completed.push(r); },
      onError: (_error, label) => { errors.push(label); throw new Error('handler fails too'); },
    });
    queue.enqueue('x', () => {});
    queue.enqueueTask(() => { throw new Error('task'); }, 'resume');
    queue.enqueue('y', () => {});
    await queue.idle();
    expect(completed).toEqual([{ text: '', confidence: 0, provider: 'unavailable', elapsedMs: 0 },
      { text: '', confidence: 0, provider: 'unavailable', elapsedMs: 0 }]);
    expect(errors).toEqual(['resume']);
  });

  it('stops accepting, and skips queued tasks once disposed', async () => {
    const ran: number[] = [];
    const queue = new OcrQueue<number>();
    let release!: () => void;
    queue.enqueueTask(() => new Promise<void>((resolve) => { release = resolve; }));
    queue.enqueueTask(() => { ran.push(2); });
    await vi.waitFor(() => expect(release).toBeDefined());
    queue.stopAccepting();
    expect(queue.enqueueTask(() => { ran.push(3); })).toBe(false);
    queue.dispose();
    release();
    await queue.idle();
    expect(ran).toEqual([]);
    expect(queue.getPendingCount()).toBe(0);
  });
});
