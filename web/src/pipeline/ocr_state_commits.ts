// The OCR-state changes the pipeline commits, each guarded by the receipt's work token: a commit
// computed for one content revision never lands on a re-photographed receipt.
import { make_app_error } from '../bridge/app_error';
import type { ReceiptSidecar, ReceiptSidecarWithWork } from '../receipts/receipt_sidecar';
import { write_work_record, type OcrState, type WorkToken } from '../receipts/work_record';
import type { PipelineStorage } from './pipeline_types';

export const PROCESSING_FAILED_MESSAGE = '收據處理失敗';

export const conflict = (message: string) => make_app_error('METADATA_CONFLICT', message);

type Repository = PipelineStorage['repository'];

/**
 * An update of a "ready" receipt of that token; the change sees a copy that has its work record.
 * `known` is the whole document as this window last committed it (see the repository's update).
 */
export async function commit_for_token(
  repository: Repository, path: string, token: WorkToken,
  change: (document: ReceiptSidecarWithWork) => ReceiptSidecar, known?: ReceiptSidecarWithWork,
): Promise<ReceiptSidecarWithWork> {
  // The token option guarantees a stored "ready" work record of the token before `change` runs.
  const committed = await repository.update(path, (current) => change(current as ReceiptSidecarWithWork),
    known ? { token, known } : { token });
  return committed as ReceiptSidecarWithWork;
}

/** The document with its OCR state changed and, when given, other top-level keys. */
export function with_ocr_state(
  document: ReceiptSidecarWithWork, ocr: Partial<OcrState>, fields: Record<string, unknown> = {},
): ReceiptSidecarWithWork {
  const work = document.work;
  return { ...document, ...fields, work: write_work_record({ ...work, ocr: { ...work.ocr, ...ocr } }) };
}

/** Records a recognition that failed for good: "failed" with its code, no classification. */
export function fail_ocr(repository: Repository, path: string, token: WorkToken, code: string): Promise<ReceiptSidecarWithWork> {
  return commit_for_token(repository, path, token, (document) =>
    with_ocr_state(document, { status: 'failed', lastErrorCode: code }, { category: null }));
}
