// The front end's own invoice extraction and classification over recognised texts, for the
// scripts that judge readings outside the page (bench/receipt_scenes_whole_path.py bundles this
// file with esbuild and runs it with node). Standard input: a JSON array of {text, confidence};
// standard output: a JSON array of {number, period, category}, in the same order.
import { readFileSync } from 'node:fs';
import { classify_receipt, DEFAULT_MIN_VISIBLE_CHARS } from '../../src/invoice/classification';
import { extract_invoice_fields } from '../../src/invoice/invoice_fields';

interface Reading {
  text: string;
  confidence: number;
}

const readings = JSON.parse(readFileSync(0, 'utf8')) as Reading[];
const judged = readings.map(({ text, confidence }) => {
  const fields = extract_invoice_fields(text);
  const { category } = classify_receipt(text, fields.invoiceNumber, fields.invoicePeriod, DEFAULT_MIN_VISIBLE_CHARS,
    confidence);
  return { number: fields.invoiceNumber, period: fields.invoicePeriod, category };
});
process.stdout.write(JSON.stringify(judged));
