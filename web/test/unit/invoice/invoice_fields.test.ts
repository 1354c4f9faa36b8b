import { describe, expect, it } from 'vitest';
import { classify_receipt } from '../../../src/invoice/classification';
import { extract_invoice_fields } from '../../../src/invoice/invoice_fields';

type Row = [text: string, number: string | null, period: string | null, date: string | null, category: string];

// Each text runs through extraction and then classification at the default minimum and full confidence.
const InvoiceTexts: Row[] = [
  ['電子發票證明聯 113年01-02月 AB-12345678 2024-01-15 總計 120', 'AB-12345678', '113年01-02月', '2024-01-15', 'valid'],
  ['AB-12345678', 'AB-12345678', null, null, 'valid'],
  ['AB 12345678', 'AB-12345678', null, null, 'valid'],
  ['ab：12345678', 'AB-12345678', null, null, 'valid'],
  ['XAB12345678', null, null, null, 'suspect'],
  ['AB123456789', null, null, null, 'suspect'],
  [`AB${'-'.repeat(20)}12345678`, 'AB-12345678', null, null, 'valid'],
  [`AB${'-'.repeat(21)}12345678`, null, null, null, 'suspect'],
  ['發票號碼:CD-87654321 隨機碼 1234 EF-11112222', 'CD-87654321', null, null, 'valid'],
  ['民國113年1-2月', null, '113年01-02月', null, 'suspect'],
  ['民國 99 年 11 月', null, '99年11月', null, 'suspect'],
  ['①①3年⑤月', null, '113年05月', null, 'suspect'],
  ['112年11~12月', null, '112年11-12月', null, 'suspect'],
  ['112年11至12月', null, '112年11-12月', null, 'suspect'],
  ['112年11–12月', null, '112年11-12月', null, 'suspect'],
  // A Western year is no period: the pattern starts at a digit that follows no digit.
  ['2024年1月15日', null, null, null, 'suspect'],
  ['開立日期 2024年1月15日 期別 113年01-02月', null, '113年01-02月', null, 'suspect'],
  ['1234年05月', null, null, null, 'garbage'],
  ['AB-1234567', null, null, null, 'suspect'],
  // A digit the engine doubted (U+FFFD) gives no number.
  ['電子發票 KM-0201\uFFFD827 總計 120', null, null, null, 'suspect'],
  ['2024/13/01 2024/02/30', null, null, '2024-02-30', 'suspect'],
  ['24.1.5', null, null, '2024-01-05', 'garbage'],
  ['2024 3 7', null, null, '2024-03-07', 'garbage'],
  ['日期 2025-1-32 2025-12-31', null, null, '2025-12-31', 'suspect'],
  ['12024-01-05', null, null, null, 'suspect'],
  ['⑩⑳ 2024/⑫/③', null, null, '2024-12-03', 'suspect'],
  ['', null, null, null, 'garbage'],
  ['  \n\t ', null, null, null, 'garbage'],
];

describe('invoice texts', () => {
  it.each(InvoiceTexts)('%j', (text, number, period, date, category) => {
    const fields = extract_invoice_fields(text);
    expect(fields).toEqual({ invoiceNumber: number, invoicePeriod: period, invoiceDate: date });
    expect(classify_receipt(text, fields.invoiceNumber, fields.invoicePeriod).category).toBe(category);
  });

  it.each([
    ['113 # 01-02 A', '113年01-02月'],
    ['113#5^', '113年05月'],
    ['2024/1/15', null],
    ['AB12345678', null],
  ])('reads the English-only period of %j', (text, period) => {
    expect(extract_invoice_fields(text, { englishOnly: true }).invoicePeriod).toBe(period);
  });

  it('gives three nulls for what is not a text', () => {
    for (const value of [null, undefined, 12, {}]) {
      expect(extract_invoice_fields(value)).toEqual({ invoiceNumber: null, invoicePeriod: null, invoiceDate: null });
    }
  });
});

describe('classify_receipt', () => {
  it.each([
    ['number and enough characters', 'x'.repeat(10), 'AB-1', null, 10, 1,
      'valid', 'invoice_and_chars', ['invoice_present', 'chars_sufficient']],
    ['number, minimum 20, 12 visible characters', 'abc def ghi jkl', 'AB-1', null, 20, 1,
      'suspect', 'invoice_short', ['invoice_present', 'chars_insufficient']],
    ['a blank number counts as missing', 'x', ' ', '113年01月', 10, 0,
      'suspect', 'period_found', ['invoice_missing', 'period_present']],
    ['enough characters at confidence 0.5', 'x'.repeat(10), null, null, 10, 0.5,
      'suspect', 'chars_and_confidence', ['invoice_missing', 'period_missing', 'chars_sufficient', 'confidence_sufficient']],
    ['50 characters at confidence 0.4', 'x'.repeat(50), null, null, 10, 0.4,
      'garbage', 'no_invoice_evidence', ['invoice_missing', 'period_missing', 'confidence_low']],
    ['few characters at confidence 1', 'x', null, null, 10, 1,
      'garbage', 'no_invoice_evidence', ['invoice_missing', 'period_missing', 'chars_insufficient']],
    ['few characters at low confidence', 'x', null, '', 10, 0.1,
      'garbage', 'no_invoice_evidence', ['invoice_missing', 'period_missing', 'chars_insufficient', 'confidence_low']],
    // The platform engine marks each letter or digit of a number it doubted with U+FFFD.
    ['a doubted digit, and no number', '電子發票證明聯 KM-0201\uFFFD827 總計 120', null, '113年01-02月', 10, 1,
      'suspect', 'invoice_doubtful', ['invoice_doubtful']],
    ['a doubted letter, few characters', '\uFFFDM-02011827', null, null, 10, 1,
      'suspect', 'invoice_doubtful', ['invoice_doubtful']],
    ['a doubted number before a sure one', 'KM-0201\uFFFD827 AB-12345678', 'AB-12345678', null, 10, 1,
      'suspect', 'invoice_doubtful', ['invoice_doubtful']],
    ['a mark outside a number shape', 'AB-12345678 \uFFFD\uFFFD 1234', 'AB-12345678', null, 10, 1,
      'valid', 'invoice_and_chars', ['invoice_present', 'chars_sufficient']],
    ['a mark in a nine-place run', 'KM-0201\uFFFD8271', null, null, 10, 1,
      'suspect', 'chars_and_confidence', ['invoice_missing', 'period_missing', 'chars_sufficient', 'confidence_sufficient']],
    ['an unreadable confidence counts as low', 'x'.repeat(10), null, null, 10, Number.NaN,
      'garbage', 'no_invoice_evidence', ['invoice_missing', 'period_missing', 'confidence_low']],
  ])('%s', (_name, text, number, period, minimum, confidence, category, rule, conditions) => {
    expect(classify_receipt(text, number, period, minimum, confidence))
      .toEqual({ category, characterCount: text.replace(/\s/g, '').length, decision: { rule, conditions } });
  });

  it('counts UTF-16 code units without white space, and 0 for no text', () => {
    expect(classify_receipt('收 據\u3000🧾\n', null, null).characterCount).toBe(4);
    expect(classify_receipt(null, null, null).characterCount).toBe(0);
  });
});
