// The invoice number, period and printed date of a recognised text.
import {
  INVOICE_DATE_PATTERN, INVOICE_NUMBER_PATTERN, normalize_circled_digits, period_pattern,
} from './invoice_patterns';

export interface InvoiceFields {
  invoiceNumber: string | null;
  invoicePeriod: string | null;
  invoiceDate: string | null;
}

export interface InvoiceTextOptions {
  /** True for the English-only engine, which renders neither 年 nor 月. */
  englishOnly?: boolean;
}

const ENGLISH_ONLY_PROVIDER = 'windows-media-ocr-english';

/** How the text of an engine is read: the one place that tells the English-only engine apart. */
export function invoice_text_options(provider: string): InvoiceTextOptions {
  return { englishOnly: provider === ENGLISH_ONLY_PROVIDER };
}

const two = (digits: string): string => digits.padStart(2, '0');

export function invoice_number_of(match: RegExpMatchArray): string {
  return `${match[1]!.toUpperCase()}-${match[2]!}`;
}

export function invoice_period_of(match: RegExpMatchArray): string {
  const end = match[3] === undefined ? '' : `-${two(match[3])}`;
  return `${match[1]!}年${two(match[2]!)}${end}月`;
}

function first_plausible_date(text: string): string | null {
  for (const match of text.matchAll(INVOICE_DATE_PATTERN)) {
    const month = Number(match[2]);
    const day = Number(match[3]);
    if (month < 1 || month > 12 || day < 1 || day > 31) continue;
    const year = match[1]!.length === 2 ? `20${match[1]!}` : match[1]!;
    return `${year}-${two(match[2]!)}-${two(match[3]!)}`;
  }
  return null;
}

export function extract_invoice_fields(text: unknown, options: InvoiceTextOptions = {}): InvoiceFields {
  if (typeof text !== 'string' || text === '') return { invoiceNumber: null, invoicePeriod: null, invoiceDate: null };
  const normalized = normalize_circled_digits(text).text;
  const number = INVOICE_NUMBER_PATTERN.exec(normalized);
  const period = period_pattern(options.englishOnly === true).exec(normalized);
  return {
    invoiceNumber: number === null ? null : invoice_number_of(number),
    invoicePeriod: period === null ? null : invoice_period_of(period),
    invoiceDate: first_plausible_date(normalized),
  };
}
