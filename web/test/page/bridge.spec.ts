import type { Page } from '@playwright/test';
import { expect, ORIGIN, serve_page, test } from './page_fixture';

type FakeView = { calls: { cmd: string; args: Record<string, unknown> }[]; logged: Record<string, unknown>[] };
const fake = (page: Page) => page.evaluate(() => {
  const f = (window as unknown as { __kestrovaFake: FakeView }).__kestrovaFake;
  return { calls: f.calls, logged: f.logged };
});

test('the bridge rejects with an error record for a command error and with a text otherwise', async ({ page }) => {
  await serve_page(page);
  await page.goto(`${ORIGIN}/`);
  const out = await page.evaluate(async () => {
    const ipc = (window as unknown as { __KESTROVA_IPC__: { invoke(c: string, a?: unknown): Promise<unknown> } }).__KESTROVA_IPC__;
    const settle = (p: Promise<unknown>) => p.then((ok) => ({ ok }), (error: unknown) => ({
      error, type: typeof error, plain: typeof error === 'object' && error !== null && Object.getPrototypeOf(error) === Object.prototype,
    }));
    const fakeHandle = (window as unknown as { __kestrovaFake: { allowed: Set<string>; folders: Set<string> } }).__kestrovaFake;
    fakeHandle.allowed.add('/photos');
    fakeHandle.folders.add('/photos');
    const bytes = new Uint8Array([0, 1, 254, 255]);
    return {
      frozen: Object.isFrozen(ipc),
      unknown: await settle(ipc.invoke('no_such_command')),
      badArgs: await settle(ipc.invoke('read_receipt_metadata', { path: 7 })),
      record: await settle(ipc.invoke('open_external_url', { url: 'http://example.com/' })),
      saved: await settle(ipc.invoke('save_photo', { path: '/photos/a.jpg', bytes, overwrite: false })),
      read: await ipc.invoke('read_photo_bytes', { path: '/photos/a.jpg' }).then((v) => [v instanceof Uint8Array, Array.from(v as Uint8Array)]),
    };
  });
  expect(out.frozen).toBe(true);
  expect(out.unknown).toEqual({ error: 'command no_such_command not allowed by the permission set', type: 'string', plain: false });
  expect(out.badArgs).toMatchObject({ type: 'string' });
  expect(out.record).toEqual({
    error: { code: 'INVALID_ARGUMENT', message: '上傳網址須為 HTTPS，且不可包含帳密、查詢或片段' }, type: 'object', plain: true,
  });
  expect(out.saved).toEqual({ ok: { absolutePath: '/photos/a.jpg', fileName: 'a.jpg', overwritten: false } });
  expect(out.read).toEqual([true, [0, 1, 254, 255]]);
  const { calls } = await fake(page);
  expect(calls.find((c) => c.cmd === 'save_photo')?.args['bytes']).toEqual({ $bytes: 'AAH+/w==' });
});

const stagesDone = ['runtime', 'settings', 'credential', 'credential_state', 'today_batch', 'providers', 'directory',
  'recovery', 'processing_restore', 'upload_restore', 'processing_resume', 'upload_resume'];

test('the page starts: every start-up stage, the heartbeat and the controls unlocked', async ({ page }) => {
  await serve_page(page);
  await page.goto(`${ORIGIN}/`);
  await expect.poll(async () => (await fake(page)).logged.filter((e) => e['event'] === 'startup' && e['phase'] === 'success')
    .map((e) => e['stage']), { timeout: 15_000 }).toEqual(stagesDone);
  await expect(page.getByTestId('startup-stage')).toHaveAttribute('data-state', 'ready');
  await expect(page.getByTestId('startup-controls')).toHaveJSProperty('disabled', false);
  const { calls } = await fake(page);
  const names = calls.map((c) => c.cmd);
  expect(names).toContain('runtime_heartbeat');
  const stamped = calls.filter((c) => c.cmd !== 'runtime_log' && c.cmd !== 'runtime_heartbeat');
  expect(stamped.slice(0, 3).map((c) => c.cmd)).toEqual(['get_runtime_capabilities', 'get_app_update_info', 'load_settings']);
  const ids = stamped.map((c) => String(c.args['diagnosticOperationId']));
  expect(ids[0]).toMatch(/^ipc-[0-9a-z]+-[0-9a-z]{0,5}-1$/);
  expect(ids.slice(0, 3).map((id) => id.split('-').at(-1))).toEqual(['1', '2', '3']);
  expect(calls.find((c) => c.cmd === 'runtime_heartbeat')?.args).toEqual({ visible: true });
});

test('a settings read failure stops the start-up with its notice', async ({ page }) => {
  await serve_page(page);
  await page.addInitScript(() => {
    (window as unknown as { __kestrovaFake: { fault(c: string, f: unknown): void } }).__kestrovaFake
      .fault('load_settings', { error: { code: 'CONFIG_READ_FAILED', message: '設定格式無法讀取，原始設定已保留' } });
  });
  await page.goto(`${ORIGIN}/`);
  await expect(page.getByTestId('startup-stage')).toHaveAttribute('data-state', 'failed');
  await expect(page.getByTestId('notice-box')).toContainText('設定無法讀取，原始設定已保留。請確認存取權限與設定檔格式後重試。');
  await expect(page.getByTestId('startup-controls')).toHaveJSProperty('disabled', true);
  await expect.poll(async () => (await fake(page)).logged.find((e) => e['event'] === 'startup' && e['phase'] === 'failure'))
    .toEqual({ event: 'startup', phase: 'failure', stage: 'settings', durationMs: expect.any(Number), errorCode: 'CONFIG_READ_FAILED' });
});

test('an inline script blocked by the policy becomes a policy-violation event', async ({ page }) => {
  await serve_page(page);
  await page.goto(`${ORIGIN}/`);
  await expect(page.getByTestId('startup-controls')).toHaveJSProperty('disabled', false, { timeout: 15_000 });
  const ran = await page.evaluate(async () => {
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true';
    // An inline script runs as it is inserted, or is refused with a violation report.
    const refused = new Promise((resolve) => document.addEventListener('securitypolicyviolation', resolve, { once: true }));
    document.head.append(inline);
    await refused;
    return (window as unknown as { __inlineRan?: boolean }).__inlineRan === true;
  });
  expect(ran).toBe(false);
  await expect.poll(async () => (await fake(page)).logged.filter((e) => e['event'] === 'csp_violation'))
    .toEqual([{ event: 'csp_violation', phase: 'failure', stage: 'script-src-elem' }]);
});
