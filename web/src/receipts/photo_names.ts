// Photo file names and paths. A name carries the local capture second; two captures in the same
// second must not share a file, so a new capture takes the first free name of
// "…_HHMMSS.jpg", "…_HHMMSS_2.jpg", "…_HHMMSS_3.jpg", …: free means not issued by this page for
// that folder and neither a photo nor a sidecar there. The photo itself is still written without
// overwrite, so a collision that slips past this check fails instead of replacing a photo.
import { make_app_error } from '../bridge/app_error';

export const MAX_NAME_SUFFIX = 999;
export const NAME_TAKEN_MESSAGE = '目標檔案已存在且未允許覆蓋';

const two = (n: number) => String(n).padStart(2, '0');

export function photo_extension(mimeType: string): 'png' | 'jpg' {
  return mimeType === 'image/png' ? 'png' : 'jpg';
}

export function photo_mime_type(path: string): 'image/png' | 'image/jpeg' {
  return /\.png$/i.test(path) ? 'image/png' : 'image/jpeg';
}

/** "YYYYMMDD_HHMMSS" in local time, with "_N" for the N-th photo of that second (N ≥ 2). */
export function photo_stem(capturedAt: number, suffix = 1): string {
  const at = new Date(capturedAt);
  const stem = `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}_` +
    `${two(at.getHours())}${two(at.getMinutes())}${two(at.getSeconds())}`;
  return suffix > 1 ? `${stem}_${suffix}` : stem;
}

export function photo_file_name(capturedAt: number, mimeType: string, suffix = 1): string {
  return `${photo_stem(capturedAt, suffix)}.${photo_extension(mimeType)}`;
}

export function original_file_name(capturedAt: number, mimeType: string, suffix = 1): string {
  return `original_${photo_file_name(capturedAt, mimeType, suffix)}`;
}

/** Folder, one separator, name; "\" only for a folder written with back slashes alone. */
export function join_photo_path(folder: string, name: string): string {
  const separator = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  const trimmed = folder.replace(/[\\/]+$/, '');
  return `${trimmed}${separator}${name}`;
}

export function sidecar_path_of(photoPath: string): string {
  return `${photoPath}.json`;
}

const absoluteStart = /^(\/|[A-Za-z]:\/|browser:\/\/photos\/)/;
const photoName = /\/[^/]+\.(jpg|png)$/;

/**
 * An absolute photo path in "/" form: "/", a drive letter and ":/", or "browser://photos/" at
 * the start, no NUL, no "." or ".." component, a jpg or png name at the end.
 */
export function is_well_formed_photo_path(path: string): boolean {
  // The scheme's "//" is not a component; only the part after it is checked for dots.
  const rest = path.startsWith('browser://') ? path.slice('browser://'.length) : path;
  return absoluteStart.test(path) && !path.includes('\0') && photoName.test(path) &&
    !rest.split('/').some((part) => part === '.' || part === '..');
}

/** Such a photo path followed by ".json". */
export function is_well_formed_sidecar_path(path: string): boolean {
  return path.endsWith('.json') && is_well_formed_photo_path(path.slice(0, -'.json'.length));
}

/** A path with "/" separators. */
export function forward_slashes(path: string): string {
  return path.replace(/\\/g, '/');
}

/** Whether two texts name the same photo: both sides take the same separator turn, never one alone. */
export function same_photo_path(a: string, b: string): boolean {
  return forward_slashes(a) === forward_slashes(b);
}

/** Folder with "/" separators and no trailing separator, the form paths are compared in. */
export function normalize_folder(folder: string): string {
  return forward_slashes(folder).replace(/\/+$/, '');
}

/**
 * Whether a path lies under a folder. Both sides are compared with back slashes read as "/",
 * the same reading as the folder's scan and the recent list, so the three agree on a name that
 * holds a back slash (a legal character of a Linux file name).
 */
export function is_path_in_folder(path: string, folder: string): boolean {
  return forward_slashes(path).startsWith(`${normalize_folder(folder)}/`);
}

/** The name of a path that lies in the folder itself (not below it), in the same reading; else null. */
export function name_in_folder(path: string, folder: string): string | null {
  if (!is_path_in_folder(path, folder)) return null;
  const name = forward_slashes(path).slice(normalize_folder(folder).length + 1);
  return name === '' || name.includes('/') ? null : name;
}

export interface FreePhotoName {
  name: string;
  path: string;
  suffix: number;
}

/**
 * The names this page has handed out, per folder. Shared by every storage over one facade, so
 * two captures of the same second never get the same name, whichever component asked.
 */
export class PhotoNameRegistry {
  private readonly issued = new Map<string, Set<string>>();

  /**
   * The first free name for a capture. The candidate is marked issued before the disk check,
   * so a second capture asking meanwhile moves on to the next name; a taken candidate stays
   * marked. `taken` (the photo path: is its photo or its sidecar there?) is asked once per
   * candidate; its failure ends the search.
   */
  async take(
    folder: string,
    capturedAt: number,
    mimeType: string,
    taken: (photoPath: string) => Promise<boolean>,
  ): Promise<FreePhotoName> {
    const key = normalize_folder(folder);
    let names = this.issued.get(key);
    if (!names) {
      names = new Set();
      this.issued.set(key, names);
    }
    for (let suffix = 1; suffix <= MAX_NAME_SUFFIX; suffix += 1) {
      const name = photo_file_name(capturedAt, mimeType, suffix);
      if (names.has(name)) continue;
      names.add(name);
      const path = join_photo_path(folder, name);
      if (!(await taken(path))) return { name, path, suffix };
    }
    throw make_app_error('PHOTO_WRITE_FAILED', NAME_TAKEN_MESSAGE);
  }
}
