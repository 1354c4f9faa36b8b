// The character ranges of the invoice number and period in the text as recognised, for the
// runtime log. Matching runs on normalised text, so offsets are mapped back across circled
// digits, some of which expand to two digits.
import {
  INVOICE_NUMBER_PATTERN, normalize_circled_digits, period_pattern, type CircledExpansion,
} from './invoice_patterns';
import type { InvoiceTextOptions } from './invoice_fields';

export interface HighlightRange {
  start: number;
  end: number;
}

function to_original_offset(offset: number, expansions: readonly CircledExpansion[], edge: 'start' | 'end'): number {
  let shift = 0;
  for (const expansion of expansions) {
    if (offset <= expansion.normalized) break;
    if (offset < expansion.normalized + expansion.length) {
      return edge === 'start' ? expansion.original : expansion.original + 1;
    }
    shift += expansion.length - 1;
  }
  return offset - shift;
}

function merge_ranges(ranges: HighlightRange[]): HighlightRange[] {
  const merged: HighlightRange[] = [];
  for (const range of [...ranges].sort((a, b) => a.start - b.start)) {
    const previous = merged[merged.length - 1];
    if (previous !== undefined && range.start <= previous.end) previous.end = Math.max(previous.end, range.end);
    else merged.push({ ...range });
  }
  return merged;
}

export function invoice_highlight_ranges(text: unknown, options: InvoiceTextOptions = {}): HighlightRange[] {
  if (typeof text !== 'string' || text === '') return [];
  const { text: normalized, expansions } = normalize_circled_digits(text);
  const matches = [INVOICE_NUMBER_PATTERN.exec(normalized), period_pattern(options.englishOnly === true).exec(normalized)];
  const ranges: HighlightRange[] = [];
  for (const match of matches) {
    if (match === null) continue;
    ranges.push({
      start: to_original_offset(match.index, expansions, 'start'),
      end: to_original_offset(match.index + match[0].length, expansions, 'end'),
    });
  }
  return merge_ranges(ranges);
}

