// The one reader of the desktop shell's bridge object. Its presence means the page runs in the
// desktop application; everything else gets the bridge handed in.

export type NativeInvoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface NativeBridge {
  readonly invoke: NativeInvoke;
  readonly channel?: (callback: (message: unknown) => void) => unknown;
  readonly convertFileSrc?: (path: string) => string;
}

export function find_native_bridge(scope: object = globalThis): NativeBridge | null {
  const bridge: unknown = Reflect.get(scope, '__KESTROVA_IPC__');
  if (typeof bridge !== 'object' || bridge === null) return null;
  const invoke: unknown = Reflect.get(bridge, 'invoke');
  return typeof invoke === 'function' ? (bridge as NativeBridge) : null;
}
