// What a repair of an "incomplete" receipt may name: a sidecar of a photo directly in the save
// folder, at one known version. Recovery derives the target; the repair checks it again, since
// it arrives from the view.
import { make_app_error } from '../bridge/app_error';
import { failed, ok, type Result } from '../bridge/result';
import type { Geometry } from '../detect/types';
import { forward_slashes, is_well_formed_sidecar_path, name_in_folder } from './photo_names';
import type { StoredImage } from './photo_records';
import type { RepairTarget } from './receipt_persistence';
import type { ReceiptSidecar } from './receipt_sidecar';
import { check_work_token } from './work_record';

const MAX_REPAIR_VERSION = 2 ** 53 - 3;

const has_dot_component = (path: string) => path.split('/').some((part) => part === '.' || part === '..');

export interface RepairPaths {
  photoPath: string;
  folder: string;
  mimeType: 'image/png' | 'image/jpeg';
}

export function check_repair_target(target: RepairTarget): Result<RepairPaths> {
  const versionError = make_app_error('INVALID_ARGUMENT', '收據修復版本無效');
  if (typeof target !== 'object' || target === null) return failed(versionError);
  const token = check_work_token(target);
  if (!token.ok || !Number.isSafeInteger(target.metadataVersion) || target.metadataVersion < 1 ||
    target.metadataVersion > MAX_REPAIR_VERSION || target.contentRevision >= Number.MAX_SAFE_INTEGER ||
    typeof target.metadataPath !== 'string') {
    return failed(versionError);
  }
  const path = forward_slashes(target.metadataPath);
  if (!is_well_formed_sidecar_path(path)) {
    return failed(make_app_error('INVALID_ARGUMENT', '收據修復路徑無效'));
  }
  const photoPath = path.slice(0, -'.json'.length);
  return ok({
    photoPath,
    folder: photoPath.slice(0, photoPath.lastIndexOf('/')),
    mimeType: photoPath.endsWith('.png') ? 'image/png' : 'image/jpeg',
  });
}

/** A repair replaces the whole photo: a new full frame of the photo's own format. */
export function is_full_frame_repair_image(
  image: StoredImage, mimeType: string, capturedAt: number, geometry: Geometry,
): boolean {
  const { bounds } = geometry ?? {};
  return image?.mimeType === mimeType && image.bytes instanceof Uint8Array &&
    Number.isInteger(image.width) && image.width >= 1 && Number.isInteger(image.height) && image.height >= 1 &&
    Number.isFinite(capturedAt) && capturedAt >= 0 && !Number.isNaN(new Date(capturedAt).getTime()) &&
    bounds?.x === 0 && bounds.y === 0 && bounds.width === 1 && bounds.height === 1 && geometry.corners === undefined;
}

/** The repair target recovery offers for an "incomplete" sidecar, or null when it cannot be derived. */
export function derive_repair_target(folder: string, metadataPath: string, document: ReceiptSidecar): RepairTarget | null {
  const work = document.work;
  if (!work || folder.includes('\0') || metadataPath.includes('\0')) return null;
  const path = forward_slashes(metadataPath);
  const name = name_in_folder(path, folder);
  if (name === null || !/\.(jpg|png)\.json$/.test(name) || has_dot_component(path)) {
    return null;
  }
  if (!check_work_token(work).ok) return null;
  return {
    metadataPath, receiptId: work.receiptId, contentRevision: work.contentRevision, metadataVersion: work.metadataVersion,
  };
}
