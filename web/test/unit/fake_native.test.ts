import { describe, expect, it, vi } from 'vitest';
import { create_work_record } from '../../src/receipts/work_record';
import { FakeNative } from '../support/fake_native';

const settle = (p: Promise<unknown>) => p.then((ok) => ({ ok }), (error: unknown) => ({ error }));
const work = (version: number) => JSON.stringify({ work: { ...create_work_record('r1', 'none'), metadataVersion: version } });

describe('FakeNative', () => {
  it('commits sidecars by version and reports conflicts', async () => {
    const fake = new FakeNative();
    fake.allowed.add('/r');
    const path = '/r/a.jpg.json';
    expect(await fake.invoke('commit_receipt_metadata', { path, json: work(1) })).toEqual({ status: 'committed' });
    expect(await fake.invoke('commit_receipt_metadata', { path, json: work(1) })).toEqual({ status: 'conflict' });
    expect(await fake.invoke('commit_receipt_metadata', { path, json: work(3), expectedVersion: 1 }).catch((e) => e))
      .toMatchObject({ code: 'METADATA_CORRUPT' });
    expect(await fake.invoke('commit_receipt_metadata', { path, json: work(2), expectedVersion: 1 })).toEqual({ status: 'committed' });
    expect(await fake.invoke('read_receipt_metadata', { path })).toBe(work(2));
    expect(await fake.invoke('read_receipt_metadata', { path: '/elsewhere/a.jpg.json' }).catch((e) => e))
      .toEqual({ code: 'DIRECTORY_NOT_ALLOWED', message: '該收據不在允許的儲存範圍內' });
  });

  it('pages a scan by cursor and keeps at most two open', async () => {
    const fake = new FakeNative();
    fake.allowed.add('/r');
    for (let i = 0; i < 70; i++) fake.writeFile(`/r/${String(i).padStart(3, '0')}.jpg.json`, work(1));
    fake.writeFile('/r/notes.txt.json', '{}');
    const begin = await fake.invoke('begin_receipt_metadata_scan', { directory: '/r' }) as { scanId: string; cursor: string };
    const first = await fake.invoke('read_receipt_metadata_page', begin) as { entries: unknown[]; nextCursor: string; complete: boolean };
    expect([first.entries.length, first.complete]).toEqual([64, false]);
    const second = await fake.invoke('read_receipt_metadata_page', { scanId: begin.scanId, cursor: first.nextCursor }) as typeof first;
    expect([second.entries.length, second.complete, second.nextCursor]).toEqual([6, true, null]);
    await fake.invoke('begin_receipt_metadata_scan', { directory: '/r' });
    expect(await settle(fake.invoke('begin_receipt_metadata_scan', { directory: '/r' }))).toMatchObject({ error: { code: 'STORAGE_UNAVAILABLE' } });
    await fake.invoke('close_receipt_metadata_scan', { scanId: begin.scanId });
    expect(await settle(fake.invoke('read_receipt_metadata_page', begin))).toMatchObject({ error: { code: 'STORAGE_ABORTED' } });
  });

  it('keeps bytes as bytes and honours write sessions', async () => {
    const fake = new FakeNative();
    fake.allowed.add('/p');
    const writeId = await fake.invoke('begin_receipt_write', { operationId: 'op' }) as string;
    await fake.invoke('save_photo', { path: '/p/a.jpg', bytes: { $bytes: 'AAH/' }, overwrite: false, writeId });
    expect(Array.from(await fake.invoke('read_photo_bytes', { path: '/p/a.jpg' }) as Uint8Array)).toEqual([0, 1, 255]);
    expect(await settle(fake.invoke('save_photo', { path: '/p/a.jpg', bytes: [1], overwrite: false }))).toMatchObject({ error: { code: 'PHOTO_WRITE_FAILED' } });
    const snapshot = await fake.invoke('create_photo_snapshot', { sourcePath: '/p/a.jpg', token: { receiptId: 'r', contentRevision: 2 }, writeId });
    expect(snapshot).toBe('/fake/receipt-work/r.2.a.jpg');
    await fake.invoke('end_receipt_write', { writeId });
    expect(await settle(fake.invoke('save_photo', { path: '/p/b.jpg', bytes: [1], overwrite: true, writeId })))
      .toEqual({ error: { code: 'STORAGE_OWNER_CHANGED', message: '收據寫入權限已結束，請重新開始操作' } });
  });

  it('applies faults in order and logs every call', async () => {
    vi.useFakeTimers();
    const fake = new FakeNative();
    fake.fault('get_app_update_info', { refusal: 'refused' })
      .fault('get_app_update_info', { error: { code: 'OCR_BUSY', message: '忙' }, times: 2 })
      .fault('get_app_update_info', { delayMs: 1000 });
    expect(await settle(fake.invoke('get_app_update_info'))).toEqual({ error: 'refused' });
    expect(await settle(fake.invoke('get_app_update_info'))).toEqual({ error: { code: 'OCR_BUSY', message: '忙' } });
    expect(await settle(fake.invoke('get_app_update_info'))).toEqual({ error: { code: 'OCR_BUSY', message: '忙' } });
    const late = fake.invoke('get_app_update_info');
    await vi.advanceTimersByTimeAsync(1000);
    expect(await late).toMatchObject({ version: '0.2.1' });
    fake.fault('dev_log', { noAnswer: true });
    let answered = false;
    void fake.invoke('dev_log', { line: 'x' }).then(() => { answered = true; });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(answered).toBe(false);
    expect(fake.named('get_app_update_info')).toHaveLength(4);
    vi.useRealTimers();
  });

  it('scripts answers and serves settings and the credential after their contracts', async () => {
    const fake = new FakeNative();
    fake.script('ocr_recognize', (args) => ({ text: `read ${String(args['path'])}`, confidence: 0.9 }));
    expect(await fake.invoke('ocr_recognize', { provider: 'paddleocr', path: '/a.jpg', requestId: 'r', token: { receiptId: 'a', contentRevision: 1 } }))
      .toEqual({ text: 'read /a.jpg', confidence: 0.9 });
    await fake.invoke('save_settings', { json: '{"z":1,"a":{"y":2,"b":3},"uploadCredentialConfigured":true}' });
    expect(await fake.invoke('load_settings')).toBe('{"a":{"b":3,"y":2},"z":1}');
    expect(await settle(fake.invoke('set_upload_credential', { secret: 'sk-abc' }))).toMatchObject({ error: { code: 'INVALID_ARGUMENT' } });
    await fake.invoke('set_upload_credential', { secret: 'sk-' + 'a'.repeat(22) });
    expect(await fake.invoke('has_upload_credential')).toBe(true);
    expect(fake.convertFileSrc('/x/測試 1.webm')).toBe('http://asset.localhost/%2Fx%2F%E6%B8%AC%E8%A9%A6%201.webm');
    const messages: unknown[] = [];
    const channel = fake.channel((m) => messages.push(m));
    fake.emit(channel.id, { event: 'Progress' });
    expect(messages).toEqual([{ event: 'Progress' }]);
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
  });
});
