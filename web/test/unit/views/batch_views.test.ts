// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import type { RemoteBatch } from '../../../src/settings/app_settings';
import { BatchSearchBox, batch_time_text } from '../../../src/views/batch_search_box';
import { batch_statistics } from '../../../src/views/batch_statistics';
import { display_category } from '../../../src/views/recent_photo_display';
import { by_test_id, photo_record, view_intents } from './view_fixtures';

afterEach(() => { document.body.innerHTML = ''; });

const batch = (batchNo: string, title: string, createdAt: string): RemoteBatch => ({ batchNo, title, createdAt });

describe('display category and batch statistics', () => {
  const recognised = { ocrCompleted: true };
  const held = (record: ReturnType<typeof photo_record>) => {
    record.work.upload.status = 'duplicate_held';
    return record;
  };
  it.each([
    ['held as a duplicate although stored valid', held(photo_record('/p/a.jpg', { category: 'valid', uploadStatus: 'duplicate_held' })), 'duplicate'],
    ['held in the work record only', held(photo_record('/p/a.jpg', { category: 'valid' })), 'duplicate'],
    ['stored category', photo_record('/p/a.jpg', { category: 'garbage', ...recognised }), 'garbage'],
    ['recognised with an invoice number', photo_record('/p/a.jpg', { invoiceNumber: 'AB12345678', ...recognised }), 'valid'],
    ['recognised without number or category', photo_record('/p/a.jpg', recognised), 'suspect'],
    ['not recognised, no category', photo_record('/p/a.jpg'), null],
  ])('%s → %s', (_name, record, category) => {
    expect(display_category(record)).toBe(category);
  });

  it('counts every record given and each by its display category', () => {
    const records = [
      held(photo_record('/p/1.jpg', { category: 'valid' })),
      photo_record('/p/2.jpg', { category: 'valid' }),
      photo_record('/p/3.jpg', { ocrCompleted: true }),
      photo_record('/p/4.jpg', { category: 'garbage' }),
      photo_record('/p/5.jpg'),
    ];
    expect(batch_statistics('B1', records)).toEqual({
      batchName: 'B1', totalCount: 5, validCount: 1, duplicateCount: 1, suspectCount: 1, garbageCount: 1,
    });
  });
});

describe('BatchSearchBox', () => {
  const batches = [
    batch('B-2026-01', '一月批次', '2026-01-05T02:03:00Z'),
    batch('B-2026-02', '二月批次', '2026-02-05T02:03:00Z'),
    batch('B-2026-03', '三月批次', '2026-03-05T02:03:00Z'),
    batch('B-2026-04', '四月批次', '2026-04-05T02:03:00Z'),
    batch('B-2026-05', '五月批次', '2026-05-05T02:03:00Z'),
    batch('B-2026-06', 'B-2026-06', '2026-06-05T02:03:00Z'),
  ];
  function box(view: Partial<Parameters<BatchSearchBox['render']>[0]> = {}) {
    const intents = view_intents();
    const search = new BatchSearchBox(document, intents);
    document.body.appendChild(search.element);
    search.render({ remoteBatches: batches, selectedBatchNo: null, currentBatchName: null, ...view });
    const input = by_test_id<HTMLInputElement>(document.body, 'batch-search-input');
    const action = by_test_id<HTMLButtonElement>(document.body, 'batch-search-action');
    const type = (text: string) => { input.value = text; input.dispatchEvent(new Event('input')); };
    const key = (name: string) => input.dispatchEvent(new KeyboardEvent('keydown', { key: name, cancelable: true }));
    const options = () => [...document.querySelectorAll('[data-testid="batch-search-option"]')];
    const dropdown = () => by_test_id(document.body, 'batch-search-dropdown');
    return { search, intents, input, action, type, key, options, dropdown };
  }

  it('builds its elements with their classes as test ids and texts', () => {
    const { input } = box();
    expect([input.getAttribute('placeholder'), input.getAttribute('title'), input.getAttribute('autocomplete')])
      .toEqual(['搜尋或輸入新批次名', '搜尋現有批次（比對名稱與批次號），或輸入新名稱建立批次', 'off']);
    const clear = by_test_id(document.body, 'batch-search-clear');
    expect([clear.textContent, clear.title, clear.getAttribute('aria-label'), clear.hidden]).toEqual(['×', '清除輸入', '清除輸入', true]);
    for (const element of document.querySelectorAll('.batch-search *[class]')) {
      if (element.namespaceURI !== 'http://www.w3.org/1999/xhtml') continue;
      expect(element.getAttribute('data-testid')).toBe(element.classList[0]);
    }
    expect(by_test_id(document.body, 'batch-search-action').hidden).toBe(true);
    expect(by_test_id(document.body, 'batch-search-dropdown').hidden).toBe(true);
  });

  it('shows the selected batch number, else the current batch name, unless the input has the focus', () => {
    const { search, input } = box({ currentBatchName: 'BATCH_20261214' });
    expect(input.value).toBe('BATCH_20261214');
    search.render({ remoteBatches: batches, selectedBatchNo: 'B-2026-01', currentBatchName: 'x' });
    expect(input.value).toBe('B-2026-01');
    input.focus();
    input.value = 'typing';
    search.render({ remoteBatches: batches, selectedBatchNo: 'B-2026-02', currentBatchName: 'x' });
    expect(input.value).toBe('typing');
  });

  it.each([
    ['', true, ''],
    ['  ', true, ''],
    ['B-2026-01', true, ''],
    ['B-2026-02', false, '選擇'],
    ['新批次', false, '建立'],
  ])('input "%s": action hidden %s, reads "%s"', (text, hidden, label) => {
    const { type, action } = box({ selectedBatchNo: 'B-2026-01' });
    type(text);
    expect(action.hidden).toBe(hidden);
    if (!hidden) {
      expect(action.textContent).toBe(label);
      expect(action.classList.contains('is-select')).toBe(label === '選擇');
    }
  });

  it('Enter on an exact existing number selects it; on a new name creates it', () => {
    const { type, key, intents, action } = box();
    type('B-2026-03');
    key('Enter');
    expect(intents.selectRemoteBatch).toHaveBeenCalledWith('B-2026-03');
    expect(action.hidden).toBe(true);
    type('  新批次  ');
    key('Enter');
    expect(intents.createRemoteBatch).toHaveBeenCalledWith('新批次');
  });

  it('focus asks for a refresh and shows the five newest batches; typing narrows them with the match marked', () => {
    const { input, type, options, intents, dropdown } = box();
    input.dispatchEvent(new Event('focus'));
    expect(intents.refreshRemoteBatches).toHaveBeenCalledTimes(1);
    expect(options().map((option) => option.querySelector('.batch-search-option-title')!.textContent))
      .toEqual(['B-2026-06', '五月批次', '四月批次', '三月批次', '二月批次']);
    expect(options()[0]!.querySelector('.batch-search-option-number')).toBeNull();
    expect(options()[1]!.querySelector('.batch-search-option-number')!.textContent).toBe('B-2026-05');
    expect(options()[1]!.querySelector('.batch-search-option-time')!.textContent).toBe(batch_time_text('2026-05-05T02:03:00Z'));
    type('月批');
    expect(options().length).toBe(5);
    expect(options()[0]!.querySelector('mark')!.textContent).toBe('月批');
    type('b-2026-0');
    expect(options().map((option) => option.querySelector('mark')!.textContent)).toEqual(Array(6).fill('B-2026-0'));
    type('b-2026-03');
    expect(options().length).toBe(0);
    type('nothing like it');
    expect(dropdown().hidden).toBe(true);
  });

  it('arrows move the active candidate cyclically, Enter fills it, Escape and an outside press close the list', () => {
    const { input, key, options, dropdown, action } = box();
    input.dispatchEvent(new Event('focus'));
    key('ArrowUp');
    expect(options().findIndex((option) => option.classList.contains('is-active'))).toBe(4);
    key('ArrowDown');
    expect(options().findIndex((option) => option.classList.contains('is-active'))).toBe(0);
    key('ArrowDown');
    key('Enter');
    expect([input.value, dropdown().hidden, action.textContent]).toEqual(['B-2026-05', true, '選擇']);
    input.dispatchEvent(new Event('focus'));
    key('Escape');
    expect(dropdown().hidden).toBe(true);
    input.value = '';
    input.dispatchEvent(new Event('focus'));
    document.body.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(dropdown().hidden).toBe(true);
    input.dispatchEvent(new Event('focus'));
    input.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(dropdown().hidden).toBe(false);
    document.body.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(dropdown().hidden).toBe(true);
  });

  it('pressing on a candidate fills the input; the clear button empties it', () => {
    const { input, options } = box();
    input.dispatchEvent(new Event('focus'));
    options()[2]!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
    expect(input.value).toBe('B-2026-04');
    by_test_id(document.body, 'batch-search-clear').click();
    expect([input.value, by_test_id(document.body, 'batch-search-clear').hidden]).toEqual(['', true]);
  });

  it('shows a creation time that is not a time unchanged', () => {
    expect(batch_time_text('soon')).toBe('soon');
    expect(batch_time_text('2026-12-14T02:03:00Z')).toMatch(/^2026-12-14 \d\d:03$/);
  });

  it('dispose removes its element and its listeners', () => {
    const { search, input, intents } = box();
    search.dispose();
    input.dispatchEvent(new Event('focus'));
    expect([document.querySelector('.batch-search'), intents.refreshRemoteBatches.mock.calls.length]).toEqual([null, 0]);
  });
});
