// @vitest-environment happy-dom
// Texts from sidecars and the service: direction controls left out, long texts cut, each field
// in its own direction; the records themselves stay as they were.
import { afterEach, describe, expect, it } from 'vitest';
import { system_clock } from '../../../src/platform/clock';
import { display_text, FIELD_TEXT_LIMIT, TITLE_TEXT_LIMIT } from '../../../src/views/display_text';
import { RecentPhotosList } from '../../../src/views/recent_photos_list';
import { DuplicateStack } from '../../../src/views/shell_alerts';
import { recording_intents } from '../../support/view_doubles';
import { by_test_id, photo_record, view_intents } from './view_fixtures';

afterEach(() => { document.body.innerHTML = ''; });

const OVERRIDDEN_NAME = '\u202Egpj.exe\u202C';
const LONG_BATCH = '批'.repeat(20_000);
const UNBROKEN_NUMBER = 'AB'.padEnd(300, '7');

describe('display_text', () => {
  it.each([
    ['a right-to-left override reads in its true order', OVERRIDDEN_NAME, 'gpj.exe'],
    ['every embedding, override and isolate is left out', 'a\u202Ab\u202Bc\u202Cd\u202De\u202Ef\u2066g\u2067h\u2068i\u2069j', 'abcdefghij'],
    ['marks that reorder nothing stay', 'x\u200Ey\u200Fz', 'x\u200Ey\u200Fz'],
    ['a text within the limit is unchanged', '收據 20261214.jpg', '收據 20261214.jpg'],
    ['a long text is cut with an ellipsis', 'x'.repeat(FIELD_TEXT_LIMIT + 1), `${'x'.repeat(FIELD_TEXT_LIMIT - 1)}…`],
    ['a cut never splits a surrogate pair', '𠀀'.repeat(FIELD_TEXT_LIMIT + 5), `${'𠀀'.repeat(FIELD_TEXT_LIMIT - 1)}…`],
    ['characters, not code units, are counted', '𠀀'.repeat(FIELD_TEXT_LIMIT), '𠀀'.repeat(FIELD_TEXT_LIMIT)],
  ])('%s', (_case, text, shown) => {
    expect(display_text(text)).toBe(shown);
  });
});

function list_with(record: ReturnType<typeof photo_record>) {
  const list = new RecentPhotosList({
    intents: view_intents(), clock: system_clock, toggleFilter: () => {}, clearFilter: () => {}, loadMore: () => {},
  });
  const host = document.createElement('div');
  document.body.append(host);
  list.mountList(host, null);
  list.renderPhotos({
    records: [record], filteredCount: 1, currentBatchName: record.batchName, filter: 'batch', limit: 20, uploadEnabled: true,
    minVisibleCharsThreshold: 10, canUpload: true, canReveal: true, loggedIn: true, highlight: null,
  });
  return list;
}

describe('recent rows show outside texts bounded and isolated', () => {
  it('a reversed file name, a 20,000-character batch and an unbroken invoice number', () => {
    const record = photo_record(`/photos/${OVERRIDDEN_NAME}`, {
      batchName: LONG_BATCH, ocrCompleted: true, invoiceNumber: UNBROKEN_NUMBER, invoicePeriod: '\u202E11502', invoiceDate: '2026-02-14',
    });
    const stored = structuredClone(record);
    list_with(record);
    const name = by_test_id(document.body, 'recent-photo-name');
    expect([name.textContent, name.getAttribute('dir')]).toEqual(['gpj.exe', 'auto']);

    const batch = by_test_id(document.body, 'recent-photo-batch');
    expect(batch.getAttribute('dir')).toBe('auto');
    expect(Array.from(batch.textContent!)).toHaveLength(FIELD_TEXT_LIMIT);
    expect(batch.textContent!.endsWith('…')).toBe(true);
    expect(Array.from(batch.getAttribute('title')!)).toHaveLength(TITLE_TEXT_LIMIT);

    // Each invoice field is its own isolate; the line reads the fields in order, without the override.
    const invoice = by_test_id(document.body, 'recent-photo-invoice');
    const fields = [...invoice.querySelectorAll('bdi')];
    expect(fields.map((field) => field.textContent)).toEqual([display_text(UNBROKEN_NUMBER), '11502', '2026-02-14']);
    expect(invoice.textContent).toBe(`${display_text(UNBROKEN_NUMBER)} · 11502 · 2026-02-14`);

    // The filter indicator names the batch, isolated and cut too.
    const label = by_test_id(document.body, 'recent-filter-label');
    expect(label.querySelector('bdi')!.textContent).toBe(display_text(LONG_BATCH));
    expect(record).toEqual(stored);
  });

  it('a row without a recognised number keeps its plain text', () => {
    list_with(photo_record('/photos/a.jpg', { ocrCompleted: true }));
    expect(by_test_id(document.body, 'recent-photo-invoice').textContent).toBe('未辨識到發票號碼');
  });
});

describe('duplicate alerts isolate the names and numbers they quote', () => {
  it.each([
    ['local', '與本批次 gpj.exe 重複（票號 AB12345678）'],
    ['remote', '該票據已在 B-7 批次中存在（票號 AB12345678）'],
  ] as const)('%s', (kind, reason) => {
    const stack = new DuplicateStack(document, recording_intents().intents);
    document.body.append(stack.element);
    stack.render({
      duplicateAlerts: [{
        id: 'a', receiptPath: `/p/${OVERRIDDEN_NAME}`, fileName: OVERRIDDEN_NAME, invoiceNumber: 'AB12345678', kind,
        matchedPath: '/p/m.jpg', matchedFileName: OVERRIDDEN_NAME, matchedBatchNo: '\u2067B-7\u2069', createdAt: 0,
      }],
      uploadPauseAlert: null, auth: { status: 'logged-out', displayName: null },
    });
    const item = by_test_id(document.body, 'duplicate-alert-item');
    expect(item.querySelector('strong')!.textContent).toBe('gpj.exe');
    expect(item.querySelector('p')!.textContent).toBe(reason);
    expect([...item.querySelectorAll('p bdi')].map((field) => field.textContent))
      .toEqual([kind === 'local' ? 'gpj.exe' : 'B-7', 'AB12345678']);
  });
});
