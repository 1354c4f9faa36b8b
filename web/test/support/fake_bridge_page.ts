// Built into the Chromium init script of the page tests: serves FakeNative as the page's
// bridge, frozen as the desktop shell serves it, with the same serialisation on the way
// (JSON, bytes as {"$bytes": base64}). `__kestrovaFake` is the test's handle on the fake.
import { FakeNative } from './fake_native';

function encode(value: unknown): unknown {
  if (value instanceof Uint8Array) {
    let binary = '';
    for (const byte of value) binary += String.fromCharCode(byte);
    return { $bytes: btoa(binary) };
  }
  if (Array.isArray(value)) return value.map(encode);
  if (typeof value === 'object' && value !== null) {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, encode(item)]));
  }
  return value;
}

if (window.top === window) {
  const fake = new FakeNative();
  const invoke = (cmd: string, args: Record<string, unknown> = {}) => {
    let sent: Record<string, unknown>;
    try {
      sent = JSON.parse(JSON.stringify(encode(args))) as Record<string, unknown>;
    } catch (error) {
      return Promise.reject(String(error));
    }
    return fake.invoke(cmd, sent).then((value) => (value instanceof Uint8Array ? value : JSON.parse(JSON.stringify(value ?? null))));
  };
  Object.defineProperty(window, '__KESTROVA_IPC__', {
    value: Object.freeze({ invoke, channel: fake.channel, convertFileSrc: fake.convertFileSrc }),
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, '__kestrovaFake', { value: fake });
}
