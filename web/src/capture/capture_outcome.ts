// What the interface does with a capture's outcome: a saved photo joins the recent-photos list
// (keeping what the list already learned about the same receipt) and a save into an old day's
// batch is pointed out, since the user may have forgotten to switch batches overnight.
import type { AppSettings } from "../settings/app_settings";
import { today_batch_name } from "../invoice/batch_name";
import type { Clock } from "../platform/clock";
import { recent_photos_under, type RecentPhotosCache, type StoredRecentPhoto } from "../receipts/recent_photos_cache";
import type { AppStateStore } from "../state/app_state_store";
import type { NotificationCenter } from "../state/notification_center";
import type { CaptureOutcome } from "./capture_coordinator";

export const BATCH_NOT_TODAY_KEY = "batch-not-today";
const dated_batch = /^BATCH_\d{8}$/;

export interface CaptureOutcomeDependencies {
  store: Pick<AppStateStore, "getState" | "setCaptureResult" | "setCaptureError" | "setRecentPhotos">;
  notifications: Pick<NotificationCenter, "notifyInfo" | "notifyWarning" | "notifyError">;
  settings: { getSettings(): AppSettings };
  recentPhotos: Pick<RecentPhotosCache, "add">;
  clock: Pick<Clock, "now">;
  log(text: string): void;
}

type Fields = Record<string, unknown>;

function as_fields(value: unknown): Fields | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Fields) : null;
}

function work_key(record: Fields): string | null {
  const work = as_fields(record["work"]);
  if (work === null) return null;
  const receiptId = work["receiptId"];
  const revision = work["contentRevision"];
  return typeof receiptId === "string" && typeof revision === "number" ? `${receiptId}:${revision}` : null;
}

/** Epoch milliseconds of a capture time given as a number, a date or a date text; null when unusable. */
function capture_time(value: unknown): number | null {
  const time = value instanceof Date ? value.getTime()
    : typeof value === "string" ? Date.parse(value)
    : typeof value === "number" ? value : Number.NaN;
  return Number.isFinite(time) && time >= 0 ? time : null;
}

/** A non-null batch of the form BATCH_yyyymmdd that is not today's. */
export function is_stale_dated_batch(batch: string | null, now: Date): batch is string {
  return batch !== null && dated_batch.test(batch) && batch !== today_batch_name(now);
}

export function stale_batch_warning(batch: string): string {
  return `目前批次為「${batch}」（非今日批次），剛剛拍攝的照片已落入此批次。`;
}

export function handle_capture_outcome(outcome: CaptureOutcome, deps: CaptureOutcomeDependencies): void {
  if (outcome.status === "saved" && outcome.result !== null && outcome.result !== undefined) {
    record_saved(outcome.result, deps);
  } else if (outcome.status === "failed" && outcome.error !== null) {
    deps.store.setCaptureError(outcome.error);
    deps.notifications.notifyError(outcome.error, { operation: "save" });
    deps.log(`儲存失敗：${outcome.error.code}`);
  } else if (outcome.status === "skipped" && outcome.reason !== null) {
    deps.notifications.notifyInfo(outcome.reason);
  }
}

function record_saved(result: unknown, deps: CaptureOutcomeDependencies): void {
  deps.store.setCaptureResult(result);
  const saved = as_fields(result) ?? {};
  const settings = deps.settings.getSettings();
  const batchValue = Object.prototype.hasOwnProperty.call(saved, "batchName") ? saved["batchName"] : settings.currentBatchName;
  const batch = typeof batchValue === "string" ? batchValue : null;
  const path = saved["absolutePath"];
  const now = deps.clock.now();

  if (typeof path === "string") {
    const key = work_key(saved);
    const listed = key === null ? undefined : deps.store.getState().recentPhotos.map(as_fields).find((entry) =>
      entry !== null && entry["absolutePath"] === path && work_key(entry) === key);
    const record = { ...saved, ...(listed ?? {}), batchId: batch, batchName: batch } as unknown as StoredRecentPhoto;
    const list = deps.recentPhotos.add(record, capture_time(saved["capturedAt"]) ?? now, now);
    deps.store.setRecentPhotos(recent_photos_under(list, settings.saveDirectory));
  }

  if (is_stale_dated_batch(batch, new Date(now))) {
    deps.notifications.notifyWarning(stale_batch_warning(batch), {
      actions: [{ actionId: "switch-to-today-batch", label: "切換回今日批次" }],
      dedupeKey: BATCH_NOT_TODAY_KEY,
    });
  }
  deps.log(`儲存成功：${typeof path === "string" ? path : ""}`);
}
