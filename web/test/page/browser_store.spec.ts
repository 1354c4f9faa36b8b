// The browser-only store in Chromium: two pages of one browser context share the database, the
// writer lease moves to the page that writes last, and a receipt saved through photo storage is
// in IndexedDB with its sidecar record; the audit's planted stores give the same reports as over
// fake-indexeddb, and so do the commit, scan and snapshot rule cases.
import { chromium, expect, test, type Browser, type BrowserContext, type Page } from '@playwright/test';
import { RuleCases } from '../support/browser_rule_cases';
import { AuditCases } from '../support/browser_store_cases';
import { serve_test_page, type TestPage } from '../support/page_server';

type Outcome<T = unknown> = { ok: true; value: T } | { ok: false; error: { code: string; message: string } };
interface StorePage {
  hasWebLocks: boolean;
  shownFromCache(): number;
  savePhoto(path: string, bytes: number[]): Promise<Outcome>;
  ensureDirectory(): Promise<Outcome>;
  saveReceipt(bytes: number[], capturedAt: number): Promise<Outcome<{ croppedPath: string; metadataPath: string; snapshotPath: string }>>;
  readSnapshot(path: string): Promise<Outcome<number[]>>;
  auditPlanted(name: string): Promise<Outcome>;
  runRule(name: string): Promise<Outcome>;
}
declare global {
  interface Window { __browserStore: StorePage }
}

let browser: Browser;
let served: TestPage;
let context: BrowserContext;

test.beforeAll(async () => {
  served = await serve_test_page('test/page/harness/browser_store.ts');
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
});

test.afterAll(async () => {
  await browser?.close();
  await served?.close();
});

test.beforeEach(async () => {
  context = await browser.newContext({ locale: 'zh-TW', timezoneId: 'Asia/Taipei' });
});

test.afterEach(async () => {
  await context?.close();
});

async function open_page(): Promise<Page> {
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(served.url);
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  expect(errors).toEqual([]);
  return page;
}

test('a second page that writes takes the writer lease; the first page\'s next write fails', async () => {
  const first = await open_page();
  const second = await open_page();
  expect(await first.evaluate(() => window.__browserStore.hasWebLocks)).toBe(true);
  expect(await first.evaluate(() => window.__browserStore.savePhoto('browser://photos/a.jpg', [1, 2]))).toMatchObject({ ok: true });
  expect(await second.evaluate(() => window.__browserStore.savePhoto('browser://photos/b.jpg', [3]))).toMatchObject({ ok: true });
  expect(await first.evaluate(() => window.__browserStore.savePhoto('browser://photos/c.jpg', [4]))).toEqual({
    ok: false, error: { code: 'STORAGE_OWNER_CHANGED', message: '儲存權已由另一個分頁接管，請重新載入後再試' },
  });
  expect(await second.evaluate(() => window.__browserStore.savePhoto('browser://photos/c.jpg', [4]))).toMatchObject({ ok: true });
  const lease = await second.evaluate(() => new Promise((resolve, reject) => {
    const request = indexedDB.open('tallmarsh');
    request.onsuccess = () => {
      const get = request.result.transaction('meta').objectStore('meta').get('receipt-writer');
      get.onsuccess = () => { request.result.close(); resolve(get.result); };
    };
    request.onerror = () => reject(request.error);
  }));
  expect(lease).toMatchObject({ key: 'receipt-writer', version: 1, epoch: 2, active: true });
});

test('a page back from the back/forward cache saves again', async () => {
  test.setTimeout(90_000);
  // Playwright turns the cache off by default; this browser keeps it.
  const cached = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'],
    ignoreDefaultArgs: ['--disable-back-forward-cache'] });
  try {
    const page = await (await cached.newContext()).newPage();
    await page.goto(served.url);
    await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
    expect(await page.evaluate(() => window.__browserStore.savePhoto('browser://photos/a.jpg', [1]))).toMatchObject({ ok: true });
    await page.goto(`${served.url}?elsewhere`);
    await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
    // A page restored from the cache fires no load event: the return is its commit.
    await page.goBack({ waitUntil: 'commit' });
    await expect.poll(() => page.evaluate(() => window.__browserStore.shownFromCache())).toBe(1);
    expect(await page.evaluate(() => window.__browserStore.savePhoto('browser://photos/b.jpg', [2]))).toMatchObject({ ok: true });
  } finally {
    await cached.close();
  }
});

test('a receipt saved through the browser store is in IndexedDB with its sidecar record', async () => {
  const page = await open_page();
  const saved = await page.evaluate(() => window.__browserStore.saveReceipt([0xff, 0xd8, 0xff, 0xd9], Date.UTC(2025, 0, 2, 3, 4, 5)));
  if (!saved.ok) throw new Error(`save failed: ${saved.error.code} ${saved.error.message}`);
  expect(saved.value.croppedPath).toBe('browser://photos/20250102_110405.jpg'); // Asia/Taipei
  const stored = await page.evaluate(({ photo, sidecar, snapshot }) => new Promise<Record<string, unknown>>((resolve, reject) => {
    const request = indexedDB.open('tallmarsh');
    request.onsuccess = () => {
      const db = request.result;
      const tx = db.transaction(['photos', 'receipt-metadata', 'photo-index'], 'readonly');
      const out: Record<string, unknown> = {};
      const take = (name: string, store: string, key: string) => {
        const get = tx.objectStore(store).get(key);
        get.onsuccess = () => { out[name] = get.result; };
      };
      take('photo', 'photos', photo);
      take('sidecar', 'receipt-metadata', sidecar);
      take('snapshot', 'photos', snapshot);
      take('index', 'photo-index', photo);
      tx.oncomplete = () => {
        db.close();
        const record = out['sidecar'] as { bytes: Uint8Array; mimeType: string; path: string };
        const photoRecord = out['photo'] as { bytes: Uint8Array; mimeType: string };
        resolve({
          sidecarPath: record.path, sidecarType: record.mimeType,
          work: JSON.parse(new TextDecoder().decode(record.bytes)).work,
          photoBytes: [...photoRecord.bytes], photoType: photoRecord.mimeType,
          snapshotBytes: [...(out['snapshot'] as { bytes: Uint8Array }).bytes],
          index: out['index'],
        });
      };
      tx.onerror = () => reject(tx.error);
    };
    request.onerror = () => reject(request.error);
  }), { photo: saved.value.croppedPath, sidecar: saved.value.metadataPath, snapshot: saved.value.snapshotPath });
  expect(stored).toMatchObject({
    sidecarPath: `${saved.value.croppedPath}.json`, sidecarType: 'application/json',
    work: { captureStatus: 'ready', contentRevision: 1, snapshotPath: saved.value.snapshotPath, metadataVersion: 2 },
    photoBytes: [0xff, 0xd8, 0xff, 0xd9], photoType: 'image/jpeg', snapshotBytes: [0xff, 0xd8, 0xff, 0xd9],
    index: { path: saved.value.croppedPath, mimeType: 'image/jpeg' },
  });
  // a second page reads the snapshot under its shared lock
  const other = await open_page();
  expect(await other.evaluate((path) => window.__browserStore.readSnapshot(path), saved.value.snapshotPath))
    .toEqual({ ok: true, value: [0xff, 0xd8, 0xff, 0xd9] });
});

test.describe('the store audit over Chromium\'s IndexedDB', () => {
  for (const planted of AuditCases) {
    test(planted.name, async () => {
      const page = await open_page();
      const audited = await page.evaluate((name) => window.__browserStore.auditPlanted(name), planted.name);
      if (!audited.ok) throw new Error(`audit failed: ${audited.error.code} ${audited.error.message}`);
      expect(audited.value).toMatchObject(planted.report);
    });
  }
});

test.describe('the store rules over Chromium\'s IndexedDB', () => {
  for (const rule of RuleCases) {
    test(rule.name, async () => {
      const page = await open_page();
      const seen = await page.evaluate((name) => window.__browserStore.runRule(name), rule.name);
      if (!seen.ok) throw new Error(`rule case failed: ${seen.error.code} ${seen.error.message}`);
      expect(seen.value).toEqual(rule.expected);
    });
  }
});
