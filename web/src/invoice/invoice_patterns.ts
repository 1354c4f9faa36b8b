// The patterns that read a Taiwanese uniform invoice out of recognised text, and the circled
// digits that engines return for printed ones. Every pattern runs on normalised text.

export const INVOICE_NUMBER_PATTERN = /(?<![A-Za-z0-9])([A-Za-z]{2})[^A-Za-z0-9]{0,20}?(\d{8})(?![0-9])/;

// The left boundary keeps a Western year from being read as a period: without it
// "2024年1月15日" gives "024年01月".
export const INVOICE_PERIOD_PATTERN = /(?:民國\s*)?(?<!\d)(\d{2,3})\s*年\s*(\d{1,2})\s*(?:[-–~至]\s*(\d{1,2}))?\s*月/;

// The English-only engine does not render 年 and 月: any one or two other characters stand in.
export const ENGLISH_INVOICE_PERIOD_PATTERN = /(?<!\d)(\d{2,3})\s*[^\s0-9]{1,2}\s*(\d{1,2})\s*(?:[-–~]\s*(\d{1,2}))?\s*[^\s0-9]{1,2}/;

// The platform engine writes U+FFFD in place of each letter or digit of an invoice number it was
// unsure of. Such a number is no number (the pattern above never matches it), and the receipt
// must not pass for a valid invoice without one: this pattern finds it, the marks standing in
// for the letters and digits.
export const DOUBT_MARK = '\uFFFD';
const DOUBTED_INVOICE_NUMBER_PATTERN =
  /(?<![A-Za-z0-9\uFFFD])[A-Za-z\uFFFD]{2}[^A-Za-z0-9\uFFFD]{0,20}?[\d\uFFFD]{8}(?![0-9\uFFFD])/g;

/** True when the text holds an invoice number with a letter or digit the engine doubted. */
export function has_doubted_invoice_number(text: string): boolean {
  for (const match of text.matchAll(DOUBTED_INVOICE_NUMBER_PATTERN)) {
    if (match[0].includes(DOUBT_MARK)) return true;
  }
  return false;
}

export const INVOICE_DATE_PATTERN = /(?<!\d)(20\d{2}|\d{2})[\s/.-](\d{1,2})[\s/.-](\d{1,2})/g;

const CIRCLED_DIGIT = /[⓪①-⑳❶-❿]/g;

function circled_value(character: string): number {
  const code = character.charCodeAt(0);
  if (code === 0x24ea) return 0;
  if (code >= 0x2460 && code <= 0x2473) return code - 0x2460 + 1;
  return code - 0x2776 + 1;
}

/** One circled digit of the original text and the digits it became. */
export interface CircledExpansion {
  /** Offset of the circled digit in the original text. */
  original: number;
  /** Offset of its expansion in the normalised text. */
  normalized: number;
  length: number;
}

export interface NormalizedText {
  text: string;
  expansions: CircledExpansion[];
}

export function normalize_circled_digits(text: string): NormalizedText {
  const expansions: CircledExpansion[] = [];
  let shift = 0;
  const normalized = text.replace(CIRCLED_DIGIT, (character, offset: number) => {
    const digits = String(circled_value(character));
    expansions.push({ original: offset, normalized: offset + shift, length: digits.length });
    shift += digits.length - 1;
    return digits;
  });
  return { text: normalized, expansions };
}

export function period_pattern(englishOnly: boolean): RegExp {
  return englishOnly ? ENGLISH_INVOICE_PERIOD_PATTERN : INVOICE_PERIOD_PATTERN;
}
