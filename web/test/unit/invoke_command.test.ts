import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { command_reply_budget } from '../../src/bridge/reply_budget';
import { make_page_stamp } from '../../src/bridge/operation_ids';
import type { RuntimeLogEvent } from '../../src/diagnostics/runtime_log_event';
import { bridge_harness } from '../support/harness';

beforeEach(() => { vi.useFakeTimers(); });
afterEach(() => { vi.useRealTimers(); });

const ipcEvents = (events: RuntimeLogEvent[]) => events.filter((e) => e.event === 'ipc');

describe('operation ids', () => {
  it('stamps the page once and counts calls from 1', async () => {
    const { bridge, facade } = bridge_harness();
    bridge.answers.set('get_app_update_info', () => ({}));
    await facade.getAppUpdateInfo();
    await facade.getAppUpdateInfo();
    expect(bridge.named('get_app_update_info').map((c) => c.args['diagnosticOperationId']))
      .toEqual(['ipc-stamp-abc-1', 'ipc-stamp-abc-2']);
  });

  it('makes a stamp of base-36 time and up to five random characters', () => {
    const stamp = make_page_stamp(1_700_000_000_000, 0.123456789);
    expect(stamp).toMatch(/^[0-9a-z]+-[0-9a-z]{1,5}$/);
    expect(stamp.startsWith((1_700_000_000_000).toString(36) + '-')).toBe(true);
    expect(`ipc-${stamp}-1`).toMatch(/^[a-z0-9-]{1,96}$/);
    expect(make_page_stamp(5, 0)).toBe('5-');
  });

  it('leaves the diagnostic commands unstamped and unwatched', async () => {
    const { bridge, facade, detailed, logged } = bridge_harness();
    detailed.set(true);
    bridge.answers.set('runtime_heartbeat', () => ({ detailed: true }));
    await facade.runtimeHeartbeat(true);
    await facade.runtimeLog([]);
    expect(bridge.named('runtime_heartbeat')[0]?.args).toEqual({ visible: true });
    expect(bridge.named('runtime_log')[0]?.args).toEqual({ events: [] });
    await vi.runAllTimersAsync();
    expect(ipcEvents(logged())).toEqual([]);
  });
});

describe('reply budgets and ipc events', () => {
  it('gives every command its budget', () => {
    expect(command_reply_budget('choose_save_directory')).toBeNull();
    expect(command_reply_budget('ocr_recognize')?.stallMs).toBe(150_000);
    expect(command_reply_budget('fetch_me')?.stallMs).toBe(90_000);
    expect(command_reply_budget('open_log_window')?.stallMs).toBe(15_000);
    expect(command_reply_budget('load_settings')?.stallMs).toBe(5_000);
  });

  it('never reports an open folder picker and never fails it', async () => {
    const { bridge, facade, logged, detailed } = bridge_harness();
    detailed.set(true);
    const pending = facade.chooseSaveDirectory();
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    bridge.named('choose_save_directory')[0]?.resolve('/home/user/收據');
    await expect(pending).resolves.toBe('/home/user/收據');
    await vi.runAllTimersAsync();
    expect(ipcEvents(logged()).map((e) => e.phase)).toEqual(['start', 'success']);
  });

  it.each([
    ['a recognition reply after 40 s is slow', 40_000, ['slow']],
    ['a recognition reply after 160 s stalls at 150 s and recovers', 160_000, ['stalled', 'recovered']],
    ['a quick recognition reply is a detail success', 1_000, []],
  ])('%s', async (_name, after, phases) => {
    const { bridge, facade, logged } = bridge_harness();
    const pending = facade.ocrRecognize('paddleocr', '/x.jpg', 'r1', { receiptId: 'a', contentRevision: 1 });
    await vi.advanceTimersByTimeAsync(after);
    bridge.named('ocr_recognize')[0]?.resolve({ text: '' });
    await pending;
    await vi.runAllTimersAsync();
    const events = ipcEvents(logged());
    expect(events.map((e) => e.phase)).toEqual(phases);
    if (phases.includes('stalled')) {
      expect(events[0]).toMatchObject({ stage: 'ocr_recognize', reason: 'awaiting_reply', metrics: { elapsedMs: 150_000 } });
      expect(events[1]).toMatchObject({ reason: 'reply_received', durationMs: 160_000 });
      expect(events[0]?.operationId).toBe(events[1]?.operationId);
    }
  });

  it('sends start and success only while detailed logging is on', async () => {
    const { bridge, facade, detailed, logged } = bridge_harness();
    detailed.set(true);
    bridge.answers.set('load_settings', () => null);
    await facade.loadSettings();
    await vi.runAllTimersAsync();
    expect(ipcEvents(logged())).toEqual([
      { event: 'ipc', phase: 'start', detail: true, stage: 'load_settings', operationId: 'ipc-stamp-abc-1' },
      { event: 'ipc', phase: 'success', detail: true, stage: 'load_settings', operationId: 'ipc-stamp-abc-1', durationMs: 0 },
    ]);
  });

  it('records a failure with the known code or UNKNOWN', async () => {
    const { bridge, facade, logged } = bridge_harness();
    bridge.answers.set('open_directory', () => Promise.reject({ code: 'DIRECTORY_NOT_ALLOWED', message: '不允許' }));
    bridge.answers.set('prepare_app_update_install', () => Promise.reject({ code: 'UPDATE_BUSY', message: '忙' }));
    await expect(facade.openDirectory('/x')).rejects.toEqual({ code: 'DIRECTORY_NOT_ALLOWED', message: '不允許' });
    await expect(facade.prepareAppUpdateInstall()).rejects.toEqual(
      { code: 'UNKNOWN', message: '執行系統指令 prepare_app_update_install 失敗' });
    await vi.runAllTimersAsync();
    expect(ipcEvents(logged()).map((e) => [e.phase, e.stage, e.errorCode])).toEqual([
      ['failure', 'open_directory', 'DIRECTORY_NOT_ALLOWED'],
      ['failure', 'prepare_app_update_install', 'UNKNOWN'],
    ]);
  });

  it('turns refusals into UNKNOWN with their text', async () => {
    const { bridge, facade } = bridge_harness();
    bridge.answers.set('fetch_me', () => Promise.reject('command fetch_me not allowed by the permission set'));
    await expect(facade.fetchMe('https://x', '12:00:00.000 [批次] ')).rejects.toEqual(
      { code: 'UNKNOWN', message: 'command fetch_me not allowed by the permission set' });
    expect(bridge.named('fetch_me')[0]?.args).toMatchObject({ baseUrl: 'https://x', devLogPrefix: '12:00:00.000 [批次] ' });
  });

  it('survives a failing log sink', async () => {
    const { bridge, facade, detailed } = bridge_harness();
    detailed.set(true);
    bridge.answers.set('runtime_log', () => { throw new Error('sink down'); });
    bridge.answers.set('has_upload_credential', () => true);
    await expect(facade.hasUploadCredential()).resolves.toBe(true);
    await vi.runAllTimersAsync();
  });
});

describe('bytes', () => {
  it('accepts a Uint8Array, a buffer or a list of byte values and refuses anything else', async () => {
    const { bridge, facade } = bridge_harness();
    const replies: unknown[] = [new Uint8Array([1, 2]), new Uint8Array([1, 2]).buffer, [1, 2], [1, 256], 'AQI='];
    bridge.answers.set('read_photo_bytes', () => replies.shift());
    for (let i = 0; i < 3; i++) expect(Array.from(await facade.readPhotoBytes('/p.jpg'))).toEqual([1, 2]);
    await expect(facade.readPhotoBytes('/p.jpg')).rejects.toMatchObject({ code: 'UNKNOWN' });
    await expect(facade.readPhotoBytes('/p.jpg')).rejects.toMatchObject({ code: 'UNKNOWN' });
  });
});
