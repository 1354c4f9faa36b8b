import { describe, expect, it } from 'vitest';
import type { LogEventInput } from '../../../src/diagnostics/runtime_log_event';
import { today_batch_name } from '../../../src/invoice/batch_name';
import { invoice_highlight_ranges } from '../../../src/invoice/highlight_ranges';
import { record_ocr_result_events, split_text_parts } from '../../../src/invoice/ocr_result_events';

describe('invoice_highlight_ranges', () => {
  it.each([
    ['AB-12345678', false, [{ start: 0, end: 11 }]],
    ['號碼 AB-12345678 期別 113年01-02月', false, [{ start: 3, end: 14 }, { start: 18, end: 28 }]],
    ['①①3年⑤月', false, [{ start: 0, end: 6 }]],
    // ⑫ becomes two digits: the offsets after it shift back by one.
    ['⑫ 1①3年⑫月 AB12345678', false, [{ start: 2, end: 8 }, { start: 9, end: 19 }]],
    // the period and the number touch: one range
    ['113年01月AB12345678', false, [{ start: 0, end: 17 }]],
    ['113 # 01-02 A AB12345678', true, [{ start: 0, end: 13 }, { start: 14, end: 24 }]],
    ['2024年1月15日', false, []],
    ['', false, []],
  ] as const)('%j', (text, englishOnly, ranges) => {
    expect(invoice_highlight_ranges(text, { englishOnly })).toEqual(ranges);
  });

  it('maps offsets after two two-digit expansions back to the text as written', () => {
    // "⑩年⑪月" reads as 10年11月, seven characters for five
    expect(invoice_highlight_ranges('x⑩年⑪月')).toEqual([{ start: 1, end: 5 }]);
  });
});

describe('today_batch_name', () => {
  it.each([
    [new Date(2026, 0, 2, 23, 59), 'BATCH_20260102'],
    [new Date(2026, 11, 31, 0, 0), 'BATCH_20261231'],
  ])('names %s after the local date', (date, name) => {
    expect(today_batch_name(date)).toBe(name);
  });
});

describe('split_text_parts', () => {
  it.each([
    ['', [[0, 0]]],
    ['a'.repeat(1200), [[0, 1200]]],
    ['a'.repeat(2500), [[0, 1200], [1200, 2400], [2400, 2500]]],
    ['a'.repeat(1199) + '🧾' + 'b', [[0, 1199], [1199, 1202]]],
  ])('cuts %#', (text, parts) => {
    expect(split_text_parts(text).map((p) => [p.start, p.end])).toEqual(parts);
  });
});

describe('record_ocr_result_events', () => {
  function recorded(text: string, document: Record<string, unknown> = {}, confidence = 0.9, provider = 'paddleocr'): LogEventInput[] {
    const events: LogEventInput[] = [];
    record_ocr_result_events({ record: (event) => events.push(event) }, 'op-1', document, { text, confidence, provider }, 42);
    return events;
  }

  it('logs one part and the classification of a short invoice', () => {
    const text = '發票 AB-12345678 總計';
    expect(recorded(text, { invoiceNumber: 'AB-12345678', ocrMinVisibleCharsThreshold: 5 })).toEqual([
      { event: 'ocr', phase: 'success', operationId: 'op-1', durationMs: 42, ocr: {
        text, engine: 'paddleocr', confidence: 0.9, characterCount: 15, minChars: 5, category: 'valid',
        highlights: [{ start: 3, end: 14 }] } },
      { event: 'classification', phase: 'success', operationId: 'op-1', classification: {
        rule: 'invoice_and_chars', conditions: ['invoice_present', 'chars_sufficient'], category: 'valid',
        characterCount: 15, minChars: 5 } },
    ]);
  });

  it('logs a text of 2500 characters as three parts, each with its own ranges', () => {
    const text = 'x'.repeat(1194) + ' AB-12345678' + 'y'.repeat(1294);
    const events = recorded(text);
    const parts = events.filter((e) => e.event === 'ocr').map((e) => e['ocr'] as Record<string, unknown>);
    expect(parts.map((p) => [p['part'], p['parts'], (p['text'] as string).length])).toEqual([[1, 3, 1200], [2, 3, 1200], [3, 3, 100]]);
    expect(parts.map((p) => p['highlights'])).toEqual([[{ start: 1195, end: 1200 }], [{ start: 0, end: 6 }], undefined]);
    // the document holds no number, so the classification does not see one
    expect(events[3]).toMatchObject({ event: 'classification', classification: { rule: 'chars_and_confidence', confidence: 0.9, confidenceThreshold: 0.5 } });
  });

  // Only the English-only engine's text is read for the period written without 年 and 月.
  it.each([
    ['windows-media-ocr-english', [{ start: 0, end: 13 }, { start: 14, end: 24 }]],
    ['windows-media-ocr', [{ start: 14, end: 24 }]],
    ['paddleocr', [{ start: 14, end: 24 }]],
  ])('highlights what the %s engine reads', (provider, highlights) => {
    const events = recorded('113 # 01-02 A AB12345678', {}, 0.9, provider);
    expect((events[0]?.['ocr'] as Record<string, unknown>)['highlights']).toEqual(highlights);
  });

  it('logs an empty result as one empty part of garbage', () => {
    const events = recorded('', {}, 0, 'unavailable');
    expect(events[0]).toEqual({ event: 'ocr', phase: 'success', operationId: 'op-1', durationMs: 42, ocr: {
      text: '', engine: 'unavailable', confidence: 0, characterCount: 0, minChars: 10, category: 'garbage' } });
    expect(events[1]).toEqual({ event: 'classification', phase: 'success', operationId: 'op-1', classification: {
      rule: 'no_invoice_evidence', conditions: ['invoice_missing', 'period_missing', 'chars_insufficient', 'confidence_low'],
      category: 'garbage', characterCount: 0, minChars: 10, confidence: 0, confidenceThreshold: 0.5 } });
  });
});
