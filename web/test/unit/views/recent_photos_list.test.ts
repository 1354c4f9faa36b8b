// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RecentPhotoRecord } from '../../../src/receipts/recent_photo_record';
import type { UploadStatus } from '../../../src/receipts/work_record';
import { recent_list_layout } from '../../../src/views/recent_list_layout';
import type { RecentFilter, RecentHeaderView, RecentListView } from '../../../src/views/recent_list_types';
import { RecentPhotosList } from '../../../src/views/recent_photos_list';
import { by_test_id, give_box, photo_record, view_intents } from './view_fixtures';

const NOW = new Date(2026, 11, 14, 10, 0, 0).getTime();

beforeEach(() => { vi.useFakeTimers(); });
afterEach(() => { vi.useRealTimers(); document.body.innerHTML = ''; });

function stub_preview() {
  const activations: string[] = [];
  return {
    activations,
    bindPhotoItem: vi.fn((record: RecentPhotoRecord, element: HTMLElement) => {
      element.addEventListener('click', () => activations.push(record.absolutePath));
    }),
    resetPhotoItems: vi.fn(),
    reconcilePhotos: vi.fn(),
    closePhoto: vi.fn(),
  };
}

function setup() {
  const intents = { ...view_intents(), openRemoteBatch: vi.fn() };
  const toggleFilter = vi.fn();
  const clearFilter = vi.fn();
  const loadMore = vi.fn();
  let now = NOW;
  const clock = { now: () => now, setTimeout: globalThis.setTimeout.bind(globalThis), clearTimeout: (handle: unknown) => {
    if (handle !== null && handle !== undefined) globalThis.clearTimeout(handle as number);
  } };
  const list = new RecentPhotosList({ intents, toggleFilter, clearFilter, loadMore, clock });
  const header = document.createElement('div');
  const container = document.createElement('div');
  document.body.append(header, container);
  const preview = stub_preview();
  list.mountHeader(header);
  list.mountList(container, preview);
  return { list, intents, toggleFilter, clearFilter, loadMore, preview, setNow: (at: number) => { now = at; } };
}

function list_view(records: RecentPhotoRecord[], patch: Partial<RecentListView> = {}): RecentListView {
  return {
    records, filteredCount: records.length, currentBatchName: 'BATCH_20261214', filter: 'none', limit: 20, uploadEnabled: true,
    minVisibleCharsThreshold: 10, canUpload: true, canReveal: true, loggedIn: true, highlight: null, ...patch,
  };
}

function with_upload(path: string, status: UploadStatus, patch: Partial<RecentPhotoRecord> = {}): RecentPhotoRecord {
  const record = photo_record(path, { uploadStatus: status, ocrCompleted: true, invoiceNumber: 'AB12345678', ...patch });
  record.work.upload.status = status;
  record.work.ocr.status = 'succeeded';
  return record;
}

const rows = () => [...document.querySelectorAll<HTMLElement>('[data-testid="recent-photo-item"]')];
const texts = (root: ParentNode, selector: string) => [...root.querySelectorAll(selector)].map((node) => node.textContent);
const buttons = (row: Element) => [...row.querySelectorAll<HTMLButtonElement>('.recent-photo-action')]
  .map((button) => [button.textContent, button.disabled, button.getAttribute('title')]);

describe('statistics bar', () => {
  const header = (filter: RecentFilter, todayCount = 2): RecentHeaderView => ({
    currentBatchName: 'BATCH_20261214', remoteBatches: [], selectedBatchNo: null, todayCount, filter,
    stats: { batchName: 'BATCH_20261214', totalCount: 7, validCount: 3, duplicateCount: 1, suspectCount: 2, garbageCount: 1 },
  });

  it.each([
    ['batch-stat-batch', '7 張', '點擊依此批次篩選最近拍照', 'batch'],
    ['batch-stat-today', '今日拍照：2 張', '點擊依今日拍照篩選最近拍照', 'today'],
    ['batch-stat-valid', '有效3', '點擊依有效發票篩選最近拍照（有有效發票號碼）', 'valid'],
    ['batch-stat-duplicate', '重複1', '點擊篩選重複票據', 'duplicate'],
    ['batch-stat-suspect', '存疑2', '點擊依存疑圖片篩選最近拍照（無發票號但文字數達標）', 'suspect'],
    ['batch-stat-garbage', '垃圾1', '點擊依垃圾圖片篩選最近拍照（無發票號且文字數不足門檻）', 'garbage'],
  ])('%s reads "%s" and toggles its filter', (id, text, title, filter) => {
    const { list, toggleFilter } = setup();
    list.renderHeader(header(filter as RecentFilter));
    const badge = by_test_id<HTMLButtonElement>(document.body, id);
    expect([badge.textContent, badge.title, badge.getAttribute('aria-pressed'), badge.classList.contains('is-filter-active')])
      .toEqual([text, title, 'true', true]);
    list.renderHeader(header('none'));
    expect([badge.getAttribute('aria-pressed'), badge.classList.contains('is-filter-active')]).toEqual(['false', false]);
    badge.click();
    expect(toggleFilter).toHaveBeenCalledWith(filter);
  });

  it('carries the batch label, the search box and a polite today count', () => {
    setup();
    const capsule = by_test_id(document.body, 'batch-capsule');
    expect(capsule.firstElementChild!.textContent).toBe('本批次：');
    expect(capsule.querySelector('.batch-search')).not.toBeNull();
    expect(by_test_id(document.body, 'batch-stat-today').getAttribute('aria-live')).toBe('polite');
  });

  it('marks a changed today count for 520 ms, not the first drawing', () => {
    const { list } = setup();
    const today = by_test_id(document.body, 'batch-stat-today');
    list.renderHeader(header('none', 2));
    expect(today.classList.contains('is-updated')).toBe(false);
    list.renderHeader(header('none', 3));
    expect(today.classList.contains('is-updated')).toBe(true);
    vi.advanceTimersByTime(519);
    list.renderHeader(header('none', 3));
    expect(today.classList.contains('is-updated')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(today.classList.contains('is-updated')).toBe(false);
  });
});

describe('photo rows', () => {
  it.each([
    ['awaiting_confirmation', '待確認', 'hourglass', [['定位檔案', false, null], ['上傳', false, null], ['忽略', false, null]]],
    ['ignored', '已忽略', 'minus-circle', [['定位檔案', false, null], ['上傳', false, null]]],
    ['paused', '已暫停', 'pause', [['定位檔案', false, null], ['繼續', false, '繼續使用目前帳號上傳'], ['忽略', false, null]]],
    ['retry_wait', '等待重試', 'refresh', [['定位檔案', false, null], ['立即重試', false, '立即重試可能造成重複上傳，請先確認雲端'], ['取消上傳', false, null]]],
    ['failed', '上傳失敗', 'warning', [['定位檔案', false, null], ['重試上傳', false, null]]],
    ['outcome_unknown', '上傳結果不明', 'warning', [['定位檔案', false, null], ['仍要重試（可能重複）', false, null]]],
    ['duplicate_held', '重複已攔截', 'warning', [['定位檔案', false, null], ['上傳', false, null]]],
    ['pending', '排隊中', 'refresh', [['定位檔案', false, null]]],
    ['uploading', '上傳中', 'upload', [['定位檔案', false, null]]],
    ['uploaded', '已上傳', 'check', [['定位檔案', false, null]]],
  ] as const)('%s shows the badge "%s" and its actions', (status, text, icon, actions) => {
    const { list } = setup();
    list.renderPhotos(list_view([with_upload('/p/a.jpg', status)]));
    const row = rows()[0]!;
    const badge = by_test_id(row, 'upload-badge');
    expect([badge.textContent, badge.querySelector('svg')!.getAttribute('data-icon')]).toEqual([text, icon]);
    expect(buttons(row)).toEqual(actions);
  });

  it.each([
    ['paused', [['定位檔案', true, '此環境目前無法使用此功能'], ['繼續', true, '請先登入帳號'], ['忽略', false, null]]],
    ['retry_wait', [['定位檔案', true, '此環境目前無法使用此功能'], ['立即重試', true, '請先登入帳號'], ['取消上傳', false, null]]],
  ] as const)('logged out without reveal, %s gates its buttons', (status, actions) => {
    const { list } = setup();
    list.renderPhotos(list_view([with_upload('/p/a.jpg', status)], { loggedIn: false, canReveal: false }));
    expect(buttons(rows()[0]!)).toEqual(actions);
  });

  it('offers only the reveal button when uploads are not possible', () => {
    const { list } = setup();
    list.renderPhotos(list_view([with_upload('/p/a.jpg', 'failed')], { canUpload: false }));
    expect(buttons(rows()[0]!)).toEqual([['定位檔案', false, null]]);
  });

  it('each button calls its intent with the path and never toggles the row; disabled buttons do nothing', () => {
    const { list, intents, preview } = setup();
    list.renderPhotos(list_view([
      with_upload('/p/a.jpg', 'awaiting_confirmation'), with_upload('/p/b.jpg', 'retry_wait'),
      with_upload('/p/c.jpg', 'failed'), with_upload('/p/d.jpg', 'duplicate_held'),
    ]));
    for (const row of rows()) for (const button of row.querySelectorAll<HTMLButtonElement>('button')) button.click();
    expect(intents.revealPhoto.mock.calls).toEqual([['/p/a.jpg'], ['/p/b.jpg'], ['/p/c.jpg'], ['/p/d.jpg']]);
    expect(intents.confirmUploadPhoto.mock.calls).toEqual([['/p/a.jpg']]);
    expect(intents.ignoreUploadPhoto.mock.calls).toEqual([['/p/a.jpg'], ['/p/b.jpg']]);
    expect(intents.retryUploadPhotoNow.mock.calls).toEqual([['/p/b.jpg']]);
    expect(intents.retryUploadPhoto.mock.calls).toEqual([['/p/c.jpg']]);
    expect(intents.releaseDuplicateUpload.mock.calls).toEqual([['/p/d.jpg']]);
    expect(preview.activations).toEqual([]);
    rows()[0]!.click();
    expect(preview.activations).toEqual(['/p/a.jpg']);

    list.renderPhotos(list_view([with_upload('/p/e.jpg', 'paused')], { loggedIn: false }));
    by_test_id<HTMLButtonElement>(rows()[0]!, 'confirm-upload-button').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(intents.confirmUploadPhoto.mock.calls).toEqual([['/p/a.jpg']]);
  });

  it.each([
    ['recognised with invoice fields', photo_record('/p/a.jpg', { ocrCompleted: true, invoiceNumber: 'AB12345678',
      invoicePeriod: '11412', invoiceDate: '2025-12-01' }), { invoice: 'AB12345678 · 11412 · 2025-12-01', state: '未上傳' }],
    ['recognised without a number', photo_record('/p/a.jpg', { ocrCompleted: true }),
      { invoice: '未辨識到發票號碼', state: '未上傳', flag: ['recent-photo-suspect', '存疑圖片（無發票號，需人工核對）'] }],
    ['garbage', photo_record('/p/a.jpg', { ocrCompleted: true, category: 'garbage' }),
      { invoice: '未辨識到發票號碼', state: '未上傳', flag: ['recent-photo-garbage', '垃圾圖片（可視文字不足 12 字）'] }],
    ['not recognised', photo_record('/p/a.jpg'), { state: '待辨識' }],
  ])('%s', (_name, record, expected: { invoice?: string; state: string; flag?: string[] }) => {
    const { list } = setup();
    list.renderPhotos(list_view([record], { minVisibleCharsThreshold: 12 }));
    const row = rows()[0]!;
    expect(row.querySelector('[data-testid="recent-photo-invoice"]')?.textContent).toBe(expected.invoice);
    expect(by_test_id(row, 'recent-photo-recognition').textContent).toBe(expected.state);
    const flag = row.querySelector<HTMLElement>('.recent-photo-flag');
    expect(flag ? [flag.dataset['testid'], flag.title] : undefined).toEqual(expected.flag);
    expect([by_test_id(row, 'recent-photo-name').textContent, by_test_id(row, 'recent-photo-batch').textContent])
      .toEqual(['a.jpg', 'BATCH_20261214']);
    expect([row.title, row.tabIndex]).toEqual(['點擊預覽／關閉預覽', 0]);
  });

  it.each([
    ['running', '辨識中'], ['pending', '待辨識'], ['failed', '辨識失敗'], ['disabled', '未辨識'],
  ] as const)('recognition %s reads %s', (status, text) => {
    const { list } = setup();
    const record = photo_record('/p/a.jpg');
    record.work.ocr.status = status;
    list.renderPhotos(list_view([record]));
    expect(by_test_id(rows()[0]!, 'recent-photo-recognition').textContent).toBe(text);
  });

  it('an incomplete capture says so and reads "未完成儲存"', () => {
    const { list } = setup();
    const record = photo_record('/p/a.jpg');
    record.work.captureStatus = 'incomplete';
    list.renderPhotos(list_view([record]));
    const row = rows()[0]!;
    expect([by_test_id(row, 'recent-photo-incomplete').textContent, by_test_id(row, 'recent-photo-recognition').textContent])
      .toEqual(['未完成儲存 · 照片已保留，請重新拍攝', '未完成儲存']);
  });

  it('a retry today shows the time, a retry tomorrow the date and time', () => {
    const { list } = setup();
    const today = with_upload('/p/a.jpg', 'retry_wait');
    today.work.upload.nextAttemptAt = new Date(2026, 11, 14, 10, 30).getTime();
    const tomorrow = with_upload('/p/b.jpg', 'retry_wait');
    tomorrow.work.upload.nextAttemptAt = new Date(2026, 11, 15, 9, 5).getTime();
    list.renderPhotos(list_view([today, tomorrow]));
    expect(texts(document, '[data-testid="recent-photo-next-attempt"]')).toEqual(['下次上傳 10:30', '下次上傳 12/15 09:05']);
  });

  it.each([
    ['recognised without number', photo_record('/p/a.jpg', { ocrCompleted: true }), null, ['is-invoice-missing']],
    ['duplicate', photo_record('/p/a.jpg', { category: 'duplicate' }), null, ['is-duplicate']],
    ['ignored', with_upload('/p/a.jpg', 'ignored', { invoiceNumber: null, category: 'duplicate' }), '/p/a.jpg', ['is-ignored']],
    ['highlighted', photo_record('/p/a.jpg'), '/p/a.jpg', ['is-duplicate-highlight']],
    ['another highlighted', photo_record('/p/a.jpg'), '/p/b.jpg', []],
  ])('row classes: %s', (_name, record, highlighted, classes) => {
    const { list } = setup();
    list.renderPhotos(list_view([record], { highlight: highlighted ? { receiptPath: highlighted, nonce: 1 } : null }));
    const marks = ['is-invoice-missing', 'is-duplicate', 'is-ignored', 'is-duplicate-highlight'];
    expect(marks.filter((mark) => rows()[0]!.classList.contains(mark))).toEqual(classes);
  });
});

describe('filter indicator and empty list', () => {
  it.each([
    ['none', null],
    ['batch', ['BATCH_20261214（3）', '|', '查看', '×']],
    ['valid', ['有效發票 (3)', '×']],
    ['duplicate', ['重複票據 (3)', '×']],
    ['suspect', ['存疑圖片 (3)', '×']],
    ['garbage', ['垃圾圖片 (3)', '×']],
    ['today', ['今日拍照 (3)', '×']],
  ] as const)('filter %s', (filter, parts) => {
    const { list, clearFilter } = setup();
    list.renderPhotos(list_view([photo_record('/p/a.jpg')], { filter, filteredCount: 3 }));
    const indicator = by_test_id(document.body, 'recent-filter-indicator');
    expect(indicator.hidden).toBe(parts === null);
    if (parts === null) return;
    expect([...indicator.children].map((child) => child.textContent)).toEqual(parts);
    by_test_id(indicator, 'recent-filter-clear').click();
    expect(clearFilter).toHaveBeenCalledTimes(1);
    expect(by_test_id(indicator, 'recent-filter-clear').title).toBe('清除篩選');
  });

  it('the batch filter names an unnamed batch and its "查看" asks to open the batch', () => {
    const { list, intents } = setup();
    list.renderPhotos(list_view([], { filter: 'batch', currentBatchName: null }));
    const open = by_test_id(document.body, 'recent-filter-open');
    expect([by_test_id(document.body, 'recent-filter-label').textContent, open.title])
      .toEqual(['未命名（0）', '於瀏覽器開啟該批次（待服務端支援）']);
    open.click();
    expect(intents.openRemoteBatch).toHaveBeenCalledWith('未命名');
  });

  it.each([
    ['none', '尚無拍照記錄'],
    ['batch', '尚無符合「此批次」的照片清除篩選並顯示全部'],
    ['garbage', '尚無符合「垃圾圖片」的照片清除篩選並顯示全部'],
  ] as const)('no records under %s: "%s"', (filter, text) => {
    const { list, clearFilter } = setup();
    list.renderPhotos(list_view([], { filter }));
    expect(by_test_id(document.body, 'recent-empty').textContent).toBe(text);
    document.querySelector<HTMLButtonElement>('[data-testid="recent-empty-clear"]')?.click();
    expect(clearFilter).toHaveBeenCalledTimes(filter === 'none' ? 0 : 1);
  });
});

describe('redraws', () => {
  const records = () => Array.from({ length: 30 }, (_, n) => photo_record(`/p/${String(100 - n)}.jpg`, { capturedAt: NOW - n * 1000 }));

  it('an unchanged view keeps the nodes and the scroll position; a change redraws and keeps the scroll', () => {
    const { list, preview } = setup();
    list.renderPhotos(list_view(records()));
    const body = by_test_id(document.body, 'recent-list-body');
    const first = rows()[0];
    body.scrollTop = 120;
    list.renderPhotos(list_view(records()));
    expect([rows()[0] === first, body.scrollTop, preview.resetPhotoItems.mock.calls.length]).toEqual([true, 120, 1]);
    expect(preview.reconcilePhotos).toHaveBeenCalledTimes(2);
    const changed = records();
    changed[3]!.work.ocr.status = 'running';
    list.renderPhotos(list_view(changed));
    expect([rows()[0] === first, body.scrollTop, preview.resetPhotoItems.mock.calls.length]).toEqual([false, 120, 2]);
    expect(by_test_id(rows()[3]!, 'recent-photo-recognition').textContent).toBe('辨識中');
    expect(preview.bindPhotoItem).toHaveBeenCalledTimes(60);
  });

  it('redraws when the day changes without any new data', () => {
    const { list, setNow } = setup();
    list.renderPhotos(list_view(records()));
    const first = rows()[0];
    setNow(NOW + 24 * 3600_000);
    list.renderPhotos(list_view(records()));
    expect(rows()[0] === first).toBe(false);
  });

  it('a new first photo closes the preview and is marked new; the first drawing is not', () => {
    const { list, preview } = setup();
    list.renderPhotos(list_view(records().slice(1)));
    expect([preview.closePhoto.mock.calls.length, rows()[0]!.classList.contains('is-new')]).toEqual([0, false]);
    list.renderPhotos(list_view(records()));
    expect([preview.closePhoto.mock.calls.length, rows()[0]!.classList.contains('is-new')]).toEqual([1, true]);
  });

  it('asks for more photos once near the end, only while more exist', () => {
    const { list, loadMore } = setup();
    const body = by_test_id(document.body, 'recent-list-body');
    Object.defineProperty(body, 'scrollHeight', { value: 1000, configurable: true });
    Object.defineProperty(body, 'clientHeight', { value: 300, configurable: true });
    list.renderPhotos(list_view(records().slice(0, 20), { filteredCount: 30 }));
    body.scrollTop = 600;
    body.dispatchEvent(new Event('scroll'));
    expect(loadMore).not.toHaveBeenCalled();
    body.scrollTop = 680;
    body.dispatchEvent(new Event('scroll'));
    body.dispatchEvent(new Event('scroll'));
    expect(loadMore).toHaveBeenCalledTimes(1);
    list.renderPhotos(list_view(records(), { filteredCount: 30 }));
    body.dispatchEvent(new Event('scroll'));
    expect(loadMore).toHaveBeenCalledTimes(1);
  });

  it('scrolls a newly highlighted row to the centre once per nonce, matching its path on both sides alike', () => {
    const { list } = setup();
    const all = records();
    all[5] = photo_record('/p/收據\\95.jpg', { capturedAt: all[5]!.capturedAt });
    const scrolled: unknown[] = [];
    HTMLElement.prototype.scrollIntoView = function (this: HTMLElement, options?: unknown) { scrolled.push([this, options]); };
    list.renderPhotos(list_view(all, { highlight: { receiptPath: '/p/收據\\95.jpg', nonce: 7 } }));
    expect(scrolled).toEqual([[rows()[5], { behavior: 'smooth', block: 'center' }]]);
    expect(rows()[5]!.classList.contains('is-duplicate-highlight')).toBe(true);
    list.renderPhotos(list_view(all, { highlight: { receiptPath: '/p/收據\\95.jpg', nonce: 7 }, limit: 40 }));
    expect(scrolled.length).toBe(1);
  });
});

describe('layout', () => {
  const base = { settingsOpen: false, windowWidth: 1400, listTop: 200, captureBottom: 900, pageHeight: 1000, settingsHeaderHeight: null };
  it.each([
    ['settings open', { settingsOpen: true }, { listHidden: true, listMaxHeight: null, sidePanelMaxHeight: null }],
    ['narrow window', { windowWidth: 980 }, { listHidden: false, listMaxHeight: 480, sidePanelMaxHeight: 640 }],
    ['down to the capture section', {}, { listHidden: false, listMaxHeight: 700, sidePanelMaxHeight: null }],
    ['at least 300 px', { captureBottom: 300 }, { listHidden: false, listMaxHeight: 300, sidePanelMaxHeight: null }],
    ['no capture section', { captureBottom: null }, { listHidden: false, listMaxHeight: 878, sidePanelMaxHeight: null }],
    ['no capture section, measured header', { captureBottom: null, settingsHeaderHeight: 60 },
      { listHidden: false, listMaxHeight: 862, sidePanelMaxHeight: null }],
  ])('%s', (_name, patch, expected) => {
    expect(recent_list_layout({ ...base, ...patch })).toEqual(expected);
  });

  it('follows the settings toggle and window resizes', () => {
    const { list } = setup();
    const page = document.createElement('div');
    const preview = document.createElement('section');
    preview.dataset['testid'] = 'preview-section';
    page.appendChild(preview);
    document.body.appendChild(page);
    give_box(preview, { top: 0, width: 800, height: 900 });
    const settings = document.createElement('details');
    document.body.appendChild(settings);
    Object.defineProperty(window, 'innerWidth', { value: 1400, configurable: true });
    list.observeLayout(page, settings);
    const body = by_test_id(document.body, 'recent-list-body');
    expect([body.hidden, body.style.maxHeight]).toEqual([false, '900px']);
    settings.open = true;
    settings.dispatchEvent(new Event('toggle'));
    expect(body.hidden).toBe(true);
    settings.open = false;
    settings.dispatchEvent(new Event('toggle'));
    Object.defineProperty(window, 'innerWidth', { value: 800, configurable: true });
    window.dispatchEvent(new Event('resize'));
    expect([body.hidden, body.style.maxHeight]).toEqual([false, '480px']);
  });
});

describe('mounting', () => {
  it('moves the statistics bar into the card and removes everything on dispose', () => {
    const { list } = setup();
    list.mountBatchStatsBarInCard();
    const section = list.recentSection()!;
    expect(section.firstElementChild!.getAttribute('data-testid')).toBe('batch-stats-bar');
    list.dispose();
    expect([document.querySelector('[data-testid="recent-photos-section"]'), document.querySelector('.batch-stats-bar')])
      .toEqual([null, null]);
  });
});
