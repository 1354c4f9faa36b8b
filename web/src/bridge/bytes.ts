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

