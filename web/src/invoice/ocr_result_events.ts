// The runtime-log records of one stored OCR result: the text in parts small enough for one log
// record each, with the invoice ranges highlighted, then the classification that decided it.
import type { RuntimeLogQueue } from '../diagnostics/runtime_log_queue';
import type { ClassificationPart, OcrPart } from '../diagnostics/runtime_log_event';
import { classify_receipt, CONFIDENCE_THRESHOLD, DEFAULT_MIN_VISIBLE_CHARS } from './classification';
import { invoice_highlight_ranges, type HighlightRange } from './highlight_ranges';
import { invoice_text_options } from './invoice_fields';

export const OCR_LOG_PART_LENGTH = 1200;

export interface OcrResultForLog {
  text: string;
  confidence: number;
  provider: string;
}

/** Offsets of parts of at most `length` UTF-16 code units, never splitting a surrogate pair. */
export function split_text_parts(text: string, length: number = OCR_LOG_PART_LENGTH): HighlightRange[] {
  if (text === '') return [{ start: 0, end: 0 }];
  const parts: HighlightRange[] = [];
  for (let start = 0; start < text.length;) {
    let end = Math.min(text.length, start + length);
    if (end < text.length && end - start > 1) {
      const last = text.charCodeAt(end - 1);
      const next = text.charCodeAt(end);
      if (last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) end -= 1;
    }
    parts.push({ start, end });
    start = end;
  }
  return parts;
}

function ranges_in(ranges: readonly HighlightRange[], part: HighlightRange): HighlightRange[] {
  return ranges
    .filter((range) => range.start < part.end && range.end > part.start)
    .map((range) => ({ start: Math.max(range.start, part.start) - part.start, end: Math.min(range.end, part.end) - part.start }));
}

function text_or_null(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

export function record_ocr_result_events(
  log: Pick<RuntimeLogQueue, 'record'>,
  operationId: string,
  document: { readonly [key: string]: unknown },
  result: OcrResultForLog,
  durationMs: number,
): void {
  const stored = document['ocrMinVisibleCharsThreshold'];
  const minChars = typeof stored === 'number' ? stored : DEFAULT_MIN_VISIBLE_CHARS;
  const text = typeof result.text === 'string' ? result.text : '';
  const classification = classify_receipt(
    text, text_or_null(document['invoiceNumber']), text_or_null(document['invoicePeriod']), minChars, result.confidence);
  const ranges = invoice_highlight_ranges(text, invoice_text_options(result.provider));
  const parts = split_text_parts(text);

  parts.forEach((part, index) => {
    const ocr: OcrPart = {
      text: text.slice(part.start, part.end),
      engine: result.provider,
      confidence: result.confidence,
      characterCount: classification.characterCount,
      minChars,
      category: classification.category,
    };
    const highlights = ranges_in(ranges, part);
    if (highlights.length > 0) ocr.highlights = highlights;
    if (parts.length > 1) {
      ocr.part = index + 1;
      ocr.parts = parts.length;
    }
    log.record({ event: 'ocr', phase: 'success', operationId, durationMs, ocr });
  });

  const { rule, conditions } = classification.decision;
  const summary: ClassificationPart = { rule, conditions, category: classification.category };
  if (conditions.some((condition) => condition.startsWith('chars_'))) {
    summary.characterCount = classification.characterCount;
    summary.minChars = minChars;
  }
  if (conditions.some((condition) => condition.startsWith('confidence_'))) {
    summary.confidence = result.confidence;
    summary.confidenceThreshold = CONFIDENCE_THRESHOLD;
  }
  log.record({ event: 'classification', phase: 'success', operationId, classification: summary });
}
