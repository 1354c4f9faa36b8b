// A save folder may hold at most as many receipts, and as many sidecar bytes, as one scan reads:
// the host refuses the commit of a receipt past either budget (RECEIPT_LIMIT_REACHED), so what
// stops is saving in that folder. From a little below either budget the user is told
// beforehand, with the cure (another folder) at hand; the count follows what this page writes
// and what a clean-up or a new reading of the folder finds gone.
import { name_in_folder } from '../receipts/photo_names';
import type { NoticeAction } from '../state/error_copy';

export const FOLDER_RECEIPT_LIMIT = 10_000;
/**
 * The sidecar bytes one scan reads of a folder: the native scan's content budget
 * (src/receipts/metadata_scan_limits.h), 16 KiB for each of the folder's receipts.
 */
export const FOLDER_SIDECAR_BYTE_LIMIT = FOLDER_RECEIPT_LIMIT * 16_384;
export const FOLDER_WARNING_FROM = 9_500;
/** The same share of the byte budget as the receipts' warning line is of theirs. */
export const FOLDER_BYTES_WARNING_FROM = (FOLDER_SIDECAR_BYTE_LIMIT / FOLDER_RECEIPT_LIMIT) * FOLDER_WARNING_FROM;
export const FOLDER_CAPACITY_NOTICE_KEY = 'folder-capacity';

/** What a folder's receipts take of its budgets. */
export interface FolderUse {
  sidecars: number;
  bytes: number;
}

/** The use of a folder whose sidecars have these sizes. */
export function folder_use(sizes: ReadonlyMap<string, number>): FolderUse {
  let bytes = 0;
  for (const size of sizes.values()) bytes += size;
  return { sidecars: sizes.size, bytes };
}

type CapacityLevel = 'room' | 'near' | 'full';

function capacity_level({ sidecars, bytes }: FolderUse): CapacityLevel {
  if (sidecars >= FOLDER_RECEIPT_LIMIT || bytes >= FOLDER_SIDECAR_BYTE_LIMIT) return 'full';
  if (sidecars >= FOLDER_WARNING_FROM || bytes >= FOLDER_BYTES_WARNING_FROM) return 'near';
  return 'room';
}

const grouped = (count: number) => String(count).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
const CURE = '請重新選擇儲存資料夾，新收據將存入新的資料夾。';

/** What the user is told of the folder's budgets; null while there is room. */
export function folder_capacity_warning(
  use: FolderUse, pickerAvailable: boolean,
): { message: string; actions: NoticeAction[] } | null {
  const level = capacity_level(use);
  if (level === 'room') return null;
  const byCount = use.sidecars >= (level === 'full' ? FOLDER_RECEIPT_LIMIT : FOLDER_WARNING_FROM);
  const share = Math.min(100, Math.floor((use.bytes * 100) / FOLDER_SIDECAR_BYTE_LIMIT));
  const state = byCount
    ? `此儲存資料夾已有 ${grouped(use.sidecars)} 筆收據，` +
      (level === 'full' ? `已達 ${grouped(FOLDER_RECEIPT_LIMIT)} 筆上限` : `接近 ${grouped(FOLDER_RECEIPT_LIMIT)} 筆上限`)
    : `此儲存資料夾的收據資料量已達單一資料夾上限的 ${share}%`;
  const stop = level === 'full' ? '，無法再在此資料夾儲存新收據。' : '；達到上限後將無法在此資料夾儲存新收據。';
  const actions: NoticeAction[] = pickerAvailable ? [{ actionId: 'choose-directory', label: '重新選擇資料夾' }] : [];
  return { message: state + stop + CURE, actions };
}

/**
 * The save folder's receipts through a session: start-up's reading gives each sidecar's size,
 * every commit in that folder sets its sidecar's, and a new reading (after a clean-up or a
 * refresh) replaces them all. `changed` is told each time the folder moves between having
 * room, nearing a budget and reaching one; start-up shows its own warning.
 */
export class FolderCapacityWatch {
  private folder: string | null = null;
  private readonly sizes = new Map<string, number>();
  private bytes = 0;
  private level: CapacityLevel = 'room';

  constructor(private readonly changed: (use: FolderUse) => void) {}

  /** The folder start-up read, with the size of each sidecar it listed. */
  start(folder: string, sizes: ReadonlyMap<string, number>): void {
    this.folder = folder;
    this.replace(sizes);
    this.level = capacity_level(this.use());
  }

  /** The folder read anew: sidecars removed meanwhile no longer count. */
  recount(folder: string, sizes: ReadonlyMap<string, number>): void {
    if (folder !== this.folder) return;
    this.replace(sizes);
    this.follow();
  }

  /** A sidecar committed with this many bytes (a new one, or a new version of one). */
  written(path: string, bytes: number): void {
    if (this.folder === null || name_in_folder(path, this.folder) === null) return;
    this.bytes += bytes - (this.sizes.get(path) ?? 0);
    this.sizes.set(path, bytes);
    this.follow();
  }

  /** The folder being watched, if any. */
  watchedFolder(): string | null {
    return this.folder;
  }

  use(): FolderUse {
    return { sidecars: this.sizes.size, bytes: this.bytes };
  }

  private replace(sizes: ReadonlyMap<string, number>): void {
    this.sizes.clear();
    this.bytes = 0;
    for (const [path, bytes] of sizes) {
      this.sizes.set(path, bytes);
      this.bytes += bytes;
    }
  }

  private follow(): void {
    const use = this.use();
    const level = capacity_level(use);
    if (level === this.level) return;
    this.level = level;
    this.changed(use);
  }
}
