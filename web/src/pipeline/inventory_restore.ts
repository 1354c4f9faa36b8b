// Rebuilds the inventory of a save folder from its sidecars, at start-up and after a folder
// change. Jobs that a previous run left "running" go back to "pending" (or "failed" after three
// attempts). Records that changed while the folder was read keep their newer live document, and
// a restore that stops being current leaves the inventory as it was.
import { error_code_of, make_app_error } from '../bridge/app_error';
import { is_scan_generation_change, read_scanned_sidecar, type ReceiptSidecarEntry } from '../receipts/metadata_scan';
import { RECOVERY_STOPPED_MESSAGE } from '../receipts/receipt_recovery';
import {
  has_work_record, is_settled_sidecar, without_recognised_text, type ReceiptSidecarWithWork,
} from '../receipts/receipt_sidecar';
import { same_work_token, work_token_of } from '../receipts/work_record';
import { commit_for_token, conflict, with_ocr_state } from './ocr_state_commits';
import { work_key, type PipelineState } from './pipeline_state';
import type { ProcessingPipelineDeps } from './pipeline_types';

export const MAX_SCAN_PASSES = 3;
export const YIELD_EVERY = 256;
export const MAX_INTERRUPTED_ATTEMPTS = 3;
export const WORK_DATA_LOST_MESSAGE = '辨識工作資料已遺失';

type RestoreDeps = Pick<ProcessingPipelineDeps, 'photos' | 'yieldToEventLoop'>;

/** What one restore learns of the folder. */
class FolderReading {
  candidates = new Map<string, ReceiptSidecarWithWork>();
  readonly seen: string[] = [];
  readonly found = new Set<string>();
  readonly failed = new Set<string>();
  /** Paths whose scanned document the sidecar rules accept as settled. */
  readonly settled = new Set<string>();

  see(entry: ReceiptSidecarEntry): void {
    const path = entry.path;
    this.seen.push(path);
    const parsed = read_scanned_sidecar(entry);
    if (!parsed.ok) {
      this.failed.add(path);
    } else if (has_work_record(parsed.value)) {
      this.candidates.set(path, without_recognised_text(parsed.value));
      this.found.add(path);
      if (is_settled_sidecar(parsed.value)) this.settled.add(path);
    }
  }

  keep(path: string, document: ReceiptSidecarWithWork): void {
    this.candidates.set(path, without_recognised_text(document));
    this.found.add(path);
    this.failed.delete(path);
  }

  lose(path: string): void {
    this.candidates.delete(path);
    this.found.delete(path);
    this.failed.add(path);
  }
}

export class InventoryRestore {
  constructor(
    private readonly state: PipelineState,
    private readonly deps: RestoreDeps,
    private readonly onRestored: () => void,
  ) {}

  async restore(folder: string, providers: readonly string[] | null, isCurrent: () => boolean): Promise<void> {
    const state = this.state;
    state.restoreGeneration += 1;
    const generation = state.restoreGeneration;
    state.directory = folder;
    state.restoring = generation;
    const current = () => !state.disposed && state.restoreGeneration === generation && state.directory === folder && isCurrent();
    const check = () => {
      if (!current()) throw make_app_error('STORAGE_ABORTED', RECOVERY_STOPPED_MESSAGE);
    };
    const liveBefore = new Map(state.inventory);
    const failuresBefore = new Set(state.localFailures);
    try {
      const { reading, authoritative, consistent } = await this.scan(folder, current, check);
      if (!authoritative) await this.read_again(reading, consistent, check);
      await this.release_interrupted(reading, current, check);
      check();
      this.merge(reading, liveBefore, failuresBefore);
      state.availableProviders = providers === null ? null : new Set(providers);
      state.report(true);
      await this.publish_unchanged(current);
    } catch (error) {
      if (current()) throw error;
      return;
    } finally {
      if (state.restoring === generation) state.restoring = null;
    }
    if (current()) this.onRestored();
  }

  private async scan(
    folder: string, current: () => boolean, check: () => void,
  ): Promise<{ reading: FolderReading; authoritative: boolean; consistent: boolean }> {
    for (let pass = 1; ; pass += 1) {
      const reading = new FolderReading();
      try {
        const pages = this.deps.photos.receiptMetadataPages(folder, current);
        let step = await pages.next();
        while (!step.done) {
          for (const entry of step.value) {
            reading.see(entry);
            if (reading.seen.length % YIELD_EVERY === 0) await this.deps.yieldToEventLoop();
          }
          check();
          step = await pages.next();
        }
        return { reading, authoritative: step.value.authoritative, consistent: step.value.consistent };
      } catch (error) {
        if (!is_scan_generation_change(error)) throw error;
        if (pass >= MAX_SCAN_PASSES) return { reading, authoritative: false, consistent: false };
      }
    }
  }

  // A scan that no one vouched for may have seen a sidecar mid-change: read each one again,
  // except the settled ones of a consistent scan, which stand for their own read.
  private async read_again(reading: FolderReading, consistent: boolean, check: () => void): Promise<void> {
    const repository = this.deps.photos.repository;
    const scanned = reading.candidates;
    reading.candidates = new Map();
    let count = 0;
    for (const path of reading.seen) {
      const settled = consistent && reading.settled.has(path) ? scanned.get(path) : undefined;
      if (settled) {
        reading.candidates.set(path, settled);
        continue;
      }
      check();
      try {
        const document = await repository.read(path);
        if (!document || !has_work_record(document)) throw make_app_error('METADATA_CORRUPT', WORK_DATA_LOST_MESSAGE);
        reading.keep(path, document);
      } catch {
        check();
        reading.lose(path);
      }
      count += 1;
      if (count % YIELD_EVERY === 0) await this.deps.yieldToEventLoop();
    }
  }

  private async release_interrupted(reading: FolderReading, current: () => boolean, check: () => void): Promise<void> {
    const state = this.state;
    const repository = this.deps.photos.repository;
    for (const [path, document] of [...reading.candidates]) {
      const work = document.work;
      if (work.captureStatus !== 'ready' || work.ocr.status !== 'running' || state.restoredPaths.has(path) ||
        state.scheduled.has(work_key(work))) {
        continue;
      }
      check();
      try {
        reading.candidates.set(path, without_recognised_text(await commit_for_token(repository, path, work_token_of(work), (stored) => {
          if (!current()) throw make_app_error('STORAGE_ABORTED', RECOVERY_STOPPED_MESSAGE);
          const ocr = stored.work.ocr;
          if (ocr.status !== 'running') throw conflict('辨識工作狀態已更新');
          return with_ocr_state(stored, {
            status: ocr.attempts < MAX_INTERRUPTED_ATTEMPTS ? 'pending' : 'failed', lastErrorCode: 'OCR_INTERRUPTED',
          });
        })));
      } catch (error) {
        check();
        if (error_code_of(error) === 'METADATA_CONFLICT') await this.keep_stored(reading, path);
        else reading.failed.add(path);
      }
    }
  }

  private async keep_stored(reading: FolderReading, path: string): Promise<void> {
    try {
      const stored = await this.deps.photos.repository.read(path);
      if (stored && has_work_record(stored)) reading.candidates.set(path, without_recognised_text(stored));
      else reading.lose(path);
    } catch {
      reading.failed.add(path);
    }
  }

  private merge(
    reading: FolderReading, liveBefore: ReadonlyMap<string, ReceiptSidecarWithWork>, failuresBefore: ReadonlySet<string>,
  ): void {
    const state = this.state;
    const { candidates, found, failed } = reading;
    for (const [path, live] of state.inventory) {
      if (!state.inCurrentFolder(path)) continue;
      const candidate = candidates.get(path);
      const newer = candidate === undefined
        ? liveBefore.get(path) !== live
        : candidate.work.receiptId === live.work.receiptId && live.work.metadataVersion > candidate.work.metadataVersion;
      if (!newer) continue;
      candidates.set(path, live);
      if (state.restoredPaths.has(path)) found.add(path);
      if (state.localFailures.has(path)) failed.add(path);
    }
    for (const path of state.localFailures) {
      if (!state.inCurrentFolder(path)) continue;
      const candidate = candidates.get(path);
      const before = liveBefore.get(path);
      const sameRevision = candidate !== undefined && before !== undefined && before.work.captureStatus === 'ready' &&
        same_work_token(candidate.work, before.work);
      if (sameRevision || !failuresBefore.has(path)) failed.add(path);
    }
    state.inventory.clear();
    for (const [path, document] of candidates) state.inventory.set(path, document);
    state.localFailures.clear();
    for (const path of failed) state.localFailures.add(path);
    state.restoredPaths = new Set(found);
  }

  private async publish_unchanged(current: () => boolean): Promise<void> {
    const state = this.state;
    let count = 0;
    for (const [path, document] of [...state.inventory]) {
      if (!current()) return;
      const now = state.inventory.get(path);
      if (now && now.work.receiptId === document.work.receiptId && now.work.metadataVersion === document.work.metadataVersion) {
        state.publish(path, now);
      }
      count += 1;
      if (count % YIELD_EVERY === 0) await this.deps.yieldToEventLoop();
    }
  }
}
