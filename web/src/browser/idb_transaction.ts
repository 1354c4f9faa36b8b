// Promises over IndexedDB requests and transactions. A transaction's work may await only its
// own requests (anything else lets the platform commit it early); its answer counts only once
// the transaction completed, and a failed work aborts it so nothing is half-written.
import { make_app_error, type AppError } from '../bridge/app_error';
import { browser_storage_error, BrowserMessages } from './browser_errors';

export function request_value<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

const aborted = (): AppError => make_app_error('STORAGE_ABORTED', BrowserMessages.aborted);

export async function in_transaction<T>(
  db: IDBDatabase, stores: string[], mode: IDBTransactionMode, work: (tx: IDBTransaction) => Promise<T>,
): Promise<T> {
  let tx: IDBTransaction;
  try {
    tx = db.transaction(stores, mode);
  } catch (error) {
    throw browser_storage_error(error);
  }
  const done = new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onabort = () => reject(tx.error ?? aborted());
  });
  let result: T;
  try {
    result = await work(tx);
  } catch (error) {
    done.catch(() => undefined);
    try {
      tx.abort();
    } catch {
      // already finished or aborted by the platform
    }
    throw browser_storage_error(error);
  }
  try {
    await done;
  } catch (error) {
    throw browser_storage_error(error);
  }
  return result;
}

/** Every record of a store in key order, `batch` at a time, until `visit` answers false. */
export async function walk_store(
  store: IDBObjectStore, ranges: typeof IDBKeyRange, batch: number,
  visit: (key: IDBValidKey, value: unknown) => boolean,
): Promise<void> {
  let after: IDBValidKey | null = null;
  for (;;) {
    const range: IDBKeyRange | null = after === null ? null : ranges.lowerBound(after, true);
    const [keys, values]: [IDBValidKey[], unknown[]] = await Promise.all([
      request_value(store.getAllKeys(range, batch)),
      request_value(store.getAll(range, batch)),
    ]);
    for (let i = 0; i < keys.length; i += 1) {
      if (!visit(keys[i]!, values[i])) return;
    }
    if (keys.length < batch) return;
    after = keys[keys.length - 1]!;
  }
}
