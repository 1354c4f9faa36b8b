// The page's local storage, the one reader of that global. None when the platform has none or
// refuses access (a sandboxed frame, storage switched off).

export interface StorageArea {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function find_local_storage(scope: object = globalThis): StorageArea | null {
  try {
    const storage: unknown = Reflect.get(scope, 'localStorage');
    if (typeof storage !== 'object' || storage === null) return null;
    const area = storage as Partial<StorageArea>;
    return typeof area.getItem === 'function' && typeof area.setItem === 'function' ? storage as StorageArea : null;
  } catch {
    return null;
  }
}
