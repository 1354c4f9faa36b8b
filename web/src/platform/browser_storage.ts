// The page's IndexedDB factory and Web Locks, the one reader of those globals. The browser-only
// store takes what these return, so tests hand it an in-memory database and fake locks.

export type LockMode = 'shared' | 'exclusive';

/** The part of Web Locks the store uses: run `work` while holding the named lock. */
export interface WebLocks {
  request<T>(name: string, options: { mode: LockMode }, work: (lock: unknown) => Promise<T>): Promise<T>;
}

export function find_indexed_db(scope: object = globalThis): IDBFactory | null {
  try {
    const factory: unknown = Reflect.get(scope, 'indexedDB');
    return typeof factory === 'object' && factory !== null && typeof Reflect.get(factory, 'open') === 'function'
      ? factory as IDBFactory
      : null;
  } catch {
    return null; // storage switched off or a sandboxed frame
  }
}

export function find_web_locks(scope: object = globalThis): WebLocks | null {
  try {
    const navigator: unknown = Reflect.get(scope, 'navigator');
    if (typeof navigator !== 'object' || navigator === null) return null;
    const locks: unknown = Reflect.get(navigator, 'locks');
    if (typeof locks !== 'object' || locks === null) return null;
    const request: unknown = Reflect.get(locks, 'request');
    if (typeof request !== 'function') return null;
    return {
      request: (name, options, work) => (request as (...args: unknown[]) => Promise<never>).call(locks, name, options, work),
    };
  } catch {
    return null;
  }
}

/** The key range constructor that belongs with the page's IndexedDB. */
export function find_key_range(scope: object = globalThis): typeof IDBKeyRange | null {
  try {
    const ranges: unknown = Reflect.get(scope, 'IDBKeyRange');
    return typeof ranges === 'function' ? ranges as typeof IDBKeyRange : null;
  } catch {
    return null;
  }
}

/** The page's IndexedDB with its key ranges, or null when the page has none. */
export function find_indexed_db_platform(scope: object = globalThis): { factory: IDBFactory; keyRange: typeof IDBKeyRange } | null {
  const factory = find_indexed_db(scope);
  const keyRange = find_key_range(scope);
  return factory && keyRange ? { factory, keyRange } : null;
}
