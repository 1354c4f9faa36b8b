// Whether a recognised text is a valid invoice, a suspect image or garbage, and which rule
// said so (the rule and its conditions go into the runtime log). A number the engine doubted
// (invoice_patterns.ts) makes the receipt suspect before any other rule: a wrong number must
// never be uploaded as a valid invoice.
import { has_doubted_invoice_number } from './invoice_patterns';

export type ReceiptCategory = 'valid' | 'suspect' | 'garbage';

export type ClassificationRule =
  | 'invoice_doubtful' | 'invoice_and_chars' | 'invoice_short' | 'period_found' | 'chars_and_confidence' | 'no_invoice_evidence';

export interface ReceiptClassification {
  category: ReceiptCategory;
  characterCount: number;
  decision: { rule: ClassificationRule; conditions: string[] };
}

export const CONFIDENCE_THRESHOLD = 0.5;
export const DEFAULT_MIN_VISIBLE_CHARS = 10;

const WHITE_SPACE = /\s/g;

/** Length of the text without white space, in UTF-16 code units. */
export function visible_character_count(text: unknown): number {
  return typeof text === 'string' ? text.replace(WHITE_SPACE, '').length : 0;
}

function is_present(value: unknown): boolean {
  return typeof value === 'string' && value.trim() !== '';
}

export function classify_receipt(
  text: unknown,
  invoiceNumber: string | null,
  invoicePeriod: string | null,
  minimum: number = DEFAULT_MIN_VISIBLE_CHARS,
  confidence: number = 1,
): ReceiptClassification {
  const characterCount = visible_character_count(text);
  const sufficient = characterCount >= minimum;
  const decide = (category: ReceiptCategory, rule: ClassificationRule, conditions: string[]): ReceiptClassification =>
    ({ category, characterCount, decision: { rule, conditions } });

  if (typeof text === 'string' && has_doubted_invoice_number(text)) {
    return decide('suspect', 'invoice_doubtful', ['invoice_doubtful']);
  }
  if (is_present(invoiceNumber)) {
    return sufficient
      ? decide('valid', 'invoice_and_chars', ['invoice_present', 'chars_sufficient'])
      : decide('suspect', 'invoice_short', ['invoice_present', 'chars_insufficient']);
  }
  if (is_present(invoicePeriod)) return decide('suspect', 'period_found', ['invoice_missing', 'period_present']);
  const confident = confidence >= CONFIDENCE_THRESHOLD;
  if (sufficient && confident) {
    return decide('suspect', 'chars_and_confidence',
      ['invoice_missing', 'period_missing', 'chars_sufficient', 'confidence_sufficient']);
  }
  const conditions = ['invoice_missing', 'period_missing'];
  if (!sufficient) conditions.push('chars_insufficient');
  if (!confident) conditions.push('confidence_low');
  return decide('garbage', 'no_invoice_evidence', conditions);
}
