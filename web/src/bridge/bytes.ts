// Photo bytes as the interface holds them. The bridge hands back a Uint8Array; a list of byte
// values or a buffer is accepted as well. Anything else is a malformed reply.
import { make_app_error } from './app_error';

export function to_byte_array(value: unknown, command: string): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Array.isArray(value) && value.every((byte) => Number.isInteger(byte) && byte >= 0 && byte <= 255)) {
    return Uint8Array.from(value as number[]);
  }
  throw make_app_error('UNKNOWN', `執行系統指令 ${command} 失敗`);
}

// How `save_photo` carries its bytes. The one place to change when the call envelope decodes the
// tagged form {"$bytes": base64}: then the Uint8Array itself goes to the bridge, which tags it.
// Until then the back end reads only a list of byte values.
export function photo_bytes_argument(bytes: Uint8Array): unknown {
  return Array.from(bytes);
}
