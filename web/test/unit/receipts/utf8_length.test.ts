import { describe, expect, it } from 'vitest';
import { utf8_byte_length } from '../../../src/receipts/utf8_length';

// A pair at the edge of the counter's 4,096-unit slices, once whole and once alone.
const edge = (before: number, tail: string) => 'a'.repeat(before) + tail + '統'.repeat(10);

describe('utf8_byte_length', () => {
  it.each([
    ['empty', ''],
    ['short ASCII', 'receipt_00001.jpg.json'],
    ['short Chinese with a pair', '統一發票 😀'],
    ['a short lone high surrogate', 'ab\ud83d'],
    ['a short lone low surrogate', '\ude00ab'],
    ['a long recognised text', '統一發票 "AB-1"\n合計 2,345 元\t\\'.repeat(400)],
    ['a pair across the first slice edge', edge(4095, '😀')],
    ['a pair just after the edge', edge(4096, '😀')],
    ['a lone high surrogate at the edge', edge(4095, '\ud83d')],
    ['a lone low surrogate after the edge', edge(4096, '\ude00')],
    ['pairs only, over several slices', '𠀀'.repeat(9000)],
    ['lone surrogates over several slices', '\ud800x'.repeat(5000)],
  ])('%s: the size the UTF-8 encoder writes', (_name, text) => {
    expect(utf8_byte_length(text)).toBe(new TextEncoder().encode(text).length);
  });
});
