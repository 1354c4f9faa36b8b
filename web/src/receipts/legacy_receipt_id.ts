// The identity of a receipt whose sidecar predates work records: derived from its path alone,
// so migrating the same receipt again, or in another tab, gives it the same identity.
import { forward_slashes } from './photo_names';

const encoder = new TextEncoder();

// 64-bit FNV-1a kept in two 32-bit halves; the prime is 2^40 + 0x1b3, so a multiplication is
// a shift of the low half into the high half plus a product with 0x1b3 that doubles hold exactly.
function fnv1a64_hex(bytes: Uint8Array): string {
  let high = 0xcbf29ce4;
  let low = 0x84222325;
  for (const byte of bytes) {
    low = (low ^ byte) >>> 0;
    const lowProduct = low * 0x1b3;
    const carry = Math.floor(lowProduct / 0x1_0000_0000);
    high = (high * 0x1b3 + carry + ((low << 8) >>> 0)) >>> 0;
    low = lowProduct >>> 0;
  }
  return high.toString(16).padStart(8, '0') + low.toString(16).padStart(8, '0');
}

/** "legacy-" and 16 hex digits of the path with "\" turned into "/" and runs of "/" collapsed. */
export function legacy_receipt_id(path: string): string {
  const canonical = forward_slashes(path).replace(/\/+/g, '/');
  return 'legacy-' + fnv1a64_hex(encoder.encode(canonical));
}
