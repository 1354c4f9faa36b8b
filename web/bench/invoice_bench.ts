// Benchmark of reading and classifying one recognised text of 1,200 characters (what the
// pipeline does for every OCR result), as a ratio against a plain regular-expression scan of
// the same text in the same run.
import { classify_receipt } from '../src/invoice/classification';
import { extract_invoice_fields } from '../src/invoice/invoice_fields';

// Each operation runs in short turns, the operations alternating, and keeps its best turn: a
// busy machine then disturbs the operations alike and the ratios stay comparable.
function best_per_op_ms(operations: Record<string, () => unknown>, turns = 12, turnMs = 60): Record<string, number> {
  const best: Record<string, number> = {};
  for (const [name, run] of Object.entries(operations)) {
    for (let i = 0; i < 200; i += 1) run();
    best[name] = Number.POSITIVE_INFINITY;
  }
  for (let turn = 0; turn < turns; turn += 1) {
    for (const [name, run] of Object.entries(operations)) {
      let n = 0;
      const start = performance.now();
      while (performance.now() - start < turnMs) {
        run();
        n += 1;
      }
      best[name] = Math.min(best[name]!, (performance.now() - start) / n);
    }
  }
  return best;
}

/** A receipt's worth of text: item lines, circled digits, dates, then the invoice fields near the end. */
export function receipt_text(length = 1200): string {
  const lines = ['電子發票證明聯', '賣方 12345678 台北市信義區 ⑫號', '2024/13/01 14:05:33 隨機碼 9527'];
  for (let i = 0; lines.join('\n').length < length - 60; i += 1) {
    lines.push(`品項${i} 單價 ${(i * 37) % 500} x ${1 + (i % 3)} 小計 ${(i * 113) % 1500} TX`);
  }
  lines.push('民國113年11~12月 發票號碼 ab：87654321 2024-12-05');
  const text = lines.join('\n');
  return text.length >= length ? text.slice(text.length - length) : text.padStart(length, ' ');
}

export function run_invoice_bench(): Record<string, number> {
  const text = receipt_text();
  let sink = 0;
  // Raw operations: one pass of a plain pattern that finds nothing (the whole text is read), and
  // collecting every digit.
  const nineDigits = /\d{9}/;
  const digits = /\d/g;
  const ms = best_per_op_ms({
    classify: () => {
      const fields = extract_invoice_fields(text);
      sink += classify_receipt(text, fields.invoiceNumber, fields.invoicePeriod, 10, 0.9).characterCount;
    },
    rawScan: () => { sink += nineDigits.test(text) ? 0 : 1; },
    allDigits: () => { sink += text.match(digits)?.length ?? 0; },
  });
  const classifyMs = ms['classify']!;
  const rawScanMs = ms['rawScan']!;
  const digitsMs = ms['allDigits']!;
  if (sink === 0) throw new Error('nothing measured');
  return {
    text_length: text.length,
    classify_us: classifyMs * 1000,
    raw_scan_us: rawScanMs * 1000,
    all_digits_us: digitsMs * 1000,
    classify_vs_raw_scan: classifyMs / rawScanMs,
    classify_vs_all_digits: classifyMs / digitsMs,
  };
}
