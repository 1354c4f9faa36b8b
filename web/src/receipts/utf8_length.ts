// UTF-8 size of a text without keeping its encoding: the scan limits count bytes of many large
// texts (ten thousand sidecars of ten kilobytes at a start-up). A long text is counted by the
// engine's own encoder, a slice at a time, into one small scratch buffer: several times faster
// than a loop over its characters, and no copy of the text is kept.

const SLICE_UNITS = 4096;
const encoder = new TextEncoder();
// at most three bytes per UTF-16 unit, one more unit where a slice is widened to keep a pair whole
const scratch = new Uint8Array(3 * (SLICE_UNITS + 1));

const is_high_surrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;

function counted_by_units(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (is_high_surrogate(unit) && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i += 1;
    } else bytes += 3; // lone surrogates are written as U+FFFD, three bytes
  }
  return bytes;
}

/** The text's size in UTF-8, a lone surrogate counted as the three bytes of U+FFFD. */
export function utf8_byte_length(text: string): number {
  if (text.length < 64) return counted_by_units(text);
  let bytes = 0;
  for (let start = 0; start < text.length;) {
    let end = Math.min(text.length, start + SLICE_UNITS);
    // a pair cut between two slices would count as two lone surrogates
    if (end < text.length && is_high_surrogate(text.charCodeAt(end - 1))) end += 1;
    const slice = start === 0 && end === text.length ? text : text.slice(start, end);
    bytes += encoder.encodeInto(slice, scratch).written;
    start = end;
  }
  return bytes;
}
