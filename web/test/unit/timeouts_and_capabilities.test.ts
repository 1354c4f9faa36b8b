import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  initial_capabilities, probe_runtime_capabilities, select_command_facade,
} from '../../src/bridge/runtime_capabilities';
import { with_timeout } from '../../src/bridge/with_timeout';
import { system_clock } from '../../src/platform/clock';

beforeEach(() => { vi.useFakeTimers(); });
afterEach(() => { vi.useRealTimers(); });

function later<T>(ms: number, value: T, fail = false): Promise<T> {
  return new Promise((resolve, reject) => setTimeout(() => (fail ? reject(value) : resolve(value)), ms));
}

describe('with_timeout', () => {
  it('settles like the work when it is in time', async () => {
    const passing = expect(with_timeout(system_clock, later(10, 'v'), 100, 'STARTUP_TIMEOUT', 'm')).resolves.toBe('v');
    await vi.advanceTimersByTimeAsync(10);
    await passing;
    const failing = with_timeout(system_clock, later(10, 'e', true), 100, 'STARTUP_TIMEOUT', 'm');
    const caught = expect(failing).rejects.toBe('e');
    await vi.advanceTimersByTimeAsync(10);
    await caught;
  });

  it('rejects at the deadline and hands a late success to the handler once', async () => {
    const late = vi.fn();
    const settled = vi.fn();
    const pending = with_timeout(system_clock, later(500, 'late'), 100, 'CAMERA_TIMEOUT', '逾時', late);
    pending.then(settled, settled);
    await vi.advanceTimersByTimeAsync(100);
    expect(settled).toHaveBeenCalledWith({ code: 'CAMERA_TIMEOUT', message: '逾時' });
    await vi.advanceTimersByTimeAsync(400);
    expect(late).toHaveBeenCalledTimes(1);
    expect(late).toHaveBeenCalledWith('late');
    expect(settled).toHaveBeenCalledTimes(1);
  });

  it('swallows a throwing late handler and ignores a late failure', async () => {
    const a = with_timeout(system_clock, later(500, 'x'), 100, 'UNKNOWN', 'm', () => { throw new Error('h'); });
    const b = with_timeout(system_clock, later(500, 'y', true), 100, 'UNKNOWN', 'm', () => { throw new Error('no'); });
    const both = Promise.allSettled([a, b]);
    await vi.advanceTimersByTimeAsync(1000);
    expect((await both).map((r) => r.status)).toEqual(['rejected', 'rejected']);
  });
});

const nativeAnswer = {
  protocolVersion: 1, kind: 'native', chooseDirectory: true, revealFile: true, ocrProviders: 'native',
  uploadTransport: 'native-command', receiptMetadataPaging: 'snapshot-v1',
};
const browserAnswer = {
  protocolVersion: 1, kind: 'browser', chooseDirectory: false, revealFile: false, ocrProviders: 'none', uploadTransport: 'none',
};

describe('probe_runtime_capabilities', () => {
  it('accepts the native answer and maps it', async () => {
    const caps = await probe_runtime_capabilities({ getRuntimeCapabilities: async () => nativeAnswer }, system_clock, 'native');
    expect(caps).toEqual({
      isDesktop: true, verified: true, filePersistence: 'filesystem', photoPreview: 'object-url',
      chooseDirectory: true, revealFile: true, ocrProviders: 'native', uploadTransport: 'native-command',
    });
    const browser = await probe_runtime_capabilities({ getRuntimeCapabilities: async () => browserAnswer }, system_clock);
    expect(browser).toMatchObject({ isDesktop: false, verified: true, filePersistence: 'indexeddb' });
  });

  it.each([
    ['protocol 2', { ...nativeAnswer, protocolVersion: 2 }, 'native'],
    ['a browser that reveals files', { ...browserAnswer, revealFile: true }, undefined],
    ['a browser offering upload', { ...browserAnswer, uploadTransport: 'native-command' }, undefined],
    ['the other kind than expected', browserAnswer, 'native'],
    ['a text flag', { ...nativeAnswer, chooseDirectory: 'yes' }, 'native'],
    ['an unknown provider mode', { ...nativeAnswer, ocrProviders: 'cloud' }, 'native'],
    ['null', null, 'native'],
    ['a list', [nativeAnswer], 'native'],
  ] as const)('refuses %s as incompatible', async (_name, answer, expected) => {
    await expect(probe_runtime_capabilities({ getRuntimeCapabilities: async () => answer }, system_clock, expected))
      .rejects.toEqual({ code: 'RUNTIME_INCOMPATIBLE', message: '應用程式功能版本不相容，原有儲存位置未變更。' });
  });

  it('is unavailable without the operation, on failure and without an answer in 4 s', async () => {
    const unavailable = { code: 'RUNTIME_UNAVAILABLE', message: '無法確認應用程式功能，原有儲存位置未變更。請重試。' };
    await expect(probe_runtime_capabilities({}, system_clock)).rejects.toEqual(unavailable);
    await expect(probe_runtime_capabilities({ getRuntimeCapabilities: async () => { throw new Error('x'); } }, system_clock))
      .rejects.toEqual(unavailable);
    const silent = probe_runtime_capabilities({ getRuntimeCapabilities: () => new Promise(() => {}) }, system_clock);
    const check = expect(silent).rejects.toEqual(unavailable);
    await vi.advanceTimersByTimeAsync(4000);
    await check;
  });

  it('starts from what the bridge presence tells and selects the facade by it', () => {
    expect(initial_capabilities(true)).toMatchObject({ isDesktop: true, verified: false, filePersistence: 'filesystem', ocrProviders: 'none' });
    expect(initial_capabilities(false)).toMatchObject({ isDesktop: false, filePersistence: 'indexeddb', chooseDirectory: false });
    const pick = (desktop: boolean) => select_command_facade(initial_capabilities(desktop), { native: () => 'n', browser: () => 'b' });
    expect([pick(true), pick(false)]).toEqual(['n', 'b']);
  });
});
