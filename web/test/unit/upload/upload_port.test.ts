import { describe, expect, it, vi } from 'vitest';
import { make_app_error } from '../../../src/bridge/app_error';
import { OperationTracker } from '../../../src/diagnostics/operation_tracker';
import { clean_log_event, type LogEventInput } from '../../../src/diagnostics/runtime_log_event';
import type { Clock } from '../../../src/platform/clock';
import { AppStateStore } from '../../../src/state/app_state_store';
import { NotificationCenter } from '../../../src/state/notification_center';
import { low_points_warning, native_upload_port } from '../../../src/upload/upload_port';

const DESTINATION = { baseUrl: 'https://batch.example/zh_tw/x', batchNo: 'BATCH_20260105', realtime: null };

function stepping_clock(): Clock {
  let monotonic = 1000;
  return {
    now: () => Date.UTC(2026, 0, 5, 4, 0, 0),
    monotonic: () => (monotonic += 250),
    setTimeout: () => 0 as never, clearTimeout: () => {}, setInterval: () => 0 as never, clearInterval: () => {},
  };
}

function port_with(answer: () => Promise<unknown>, onLowPoints?: (message: string) => void) {
  const records: LogEventInput[] = [];
  const clock = stepping_clock();
  const port = native_upload_port({ uploadInvoicePhoto: vi.fn(answer) }, clock, {
    tracker: new OperationTracker(() => clock.monotonic()), runtimeLog: (record) => { records.push(record); }, onLowPoints,
  });
  return { port, records };
}

describe('upload port log records', () => {
  it('a successful upload writes start (photo name and invoice number) and success with its duration', async () => {
    const { port, records } = port_with(async () => ({ ok: true }));
    await port.upload(DESTINATION, '/snapshots/s-1.jpg', 'AB12345678', 'IMG_0001.jpg');
    expect(records.map((record) => clean_log_event(record, false))).toEqual([
      { event: 'upload', phase: 'start', operationId: expect.any(String), upload: { fileName: 'IMG_0001.jpg', invoiceNumber: 'AB12345678' } },
      { event: 'upload', phase: 'success', operationId: records[0]!['operationId'], durationMs: expect.any(Number) },
    ]);
    expect(records[1]!['durationMs']).toBeGreaterThan(0);
  });

  it('a failed upload writes failure with its duration and code, and still fails', async () => {
    const { port, records } = port_with(async () => { throw make_app_error('UPLOAD_REJECTED', '拒絕'); });
    await expect(port.upload(DESTINATION, '/snapshots/s-1.jpg', null)).rejects.toMatchObject({ code: 'UPLOAD_REJECTED' });
    expect(records[0]).toMatchObject({ phase: 'start', upload: { fileName: 's-1.jpg' } });
    expect(records[1]).toMatchObject({ event: 'upload', phase: 'failure', errorCode: 'UPLOAD_REJECTED', durationMs: expect.any(Number) });
  });
});

describe('low points warning', () => {
  it.each([
    [19, true], [0, true], [20, false], [500, false], [Number.NaN, false], ['5', false],
  ])('available_points %s warns: %s', async (points, warns) => {
    const warned: string[] = [];
    const { port } = port_with(async () => ({ available_points: points }), (message) => warned.push(message));
    await port.upload(DESTINATION, '/snapshots/s-1.jpg', null);
    expect(warned).toEqual(warns ? [`可用積分偏低：${points} 分（上傳時快照，非最終扣費結果）。請及時補充積分。`] : []);
  });

  it('is shown as a warning without a time limit', async () => {
    const store = new AppStateStore();
    const notifications = new NotificationCenter(store, stepping_clock());
    const { port } = port_with(async () => ({ available_points: 3 }), low_points_warning(notifications));
    await port.upload(DESTINATION, '/snapshots/s-1.jpg', null);
    expect(store.getState().notice).toMatchObject({ level: 'warning', durationMs: null, message: expect.stringContaining('3 分') });
  });

  it('a failing warning leaves the upload a success, so it is never sent again', async () => {
    const { port, records } = port_with(async () => ({ available_points: 1 }), () => { throw new Error('view gone'); });
    await expect(port.upload(DESTINATION, '/snapshots/s-1.jpg', null)).resolves.toEqual({ available_points: 1 });
    expect(records.map((record) => record.phase)).toEqual(['start', 'success']);
  });
});
