// The composition root's own readings: the settings the pipeline and queues act on, and the
// upload records it writes for the queue's actions and failed attempts.
import { describe, expect, it } from 'vitest';
import { initial_capabilities, type RuntimeCapabilities } from '../../../src/bridge/runtime_capabilities';
import type { RecentPhotoRecord } from '../../../src/receipts/recent_photo_record';
import { default_settings } from '../../../src/settings/app_settings';
import { effective_settings } from '../../../src/startup/app_core';
import { upload_action_event, upload_failure_event } from '../../../src/startup/receipt_stack';
import type { UploadAction } from '../../../src/upload/upload_queue';

const native: RuntimeCapabilities = {
  ...initial_capabilities(true), verified: true, chooseDirectory: true, revealFile: true, ocrProviders: 'native',
  uploadTransport: 'native-command',
};

describe('effective settings', () => {
  const cases: Array<[string, RuntimeCapabilities, boolean, boolean, boolean, boolean]> = [
    // name, capabilities, stored upload, stored OCR, effective upload, effective OCR
    ['native runtime keeps both', native, true, true, true, true],
    ['native runtime keeps both off', native, false, false, false, false],
    ['no upload transport', { ...native, uploadTransport: 'none' }, true, true, false, true],
    ['no native providers', { ...native, ocrProviders: 'none' }, true, true, true, false],
    ['before the handshake', initial_capabilities(true), true, true, false, false],
  ];
  it.each(cases)('%s', (_name, capabilities, upload, ocr, expectedUpload, expectedOcr) => {
    const stored = { ...default_settings(), uploadEnabled: upload, receiptOcrEnabled: ocr };
    const effective = effective_settings(stored, capabilities);
    expect([effective.uploadEnabled, effective.receiptOcrEnabled]).toEqual([expectedUpload, expectedOcr]);
    expect({ ...effective, uploadEnabled: upload, receiptOcrEnabled: ocr }).toEqual(stored);
  });
});

function uploaded(invoiceNumber: string | null, upload: Partial<RecentPhotoRecord['work']['upload']>): RecentPhotoRecord {
  return {
    absolutePath: '/photos/20261214_101500.jpg', fileName: '20261214_101500.jpg', overwritten: false, capturedAt: 0,
    batchId: null, batchName: 'BATCH_20261214', category: 'valid', characterCount: 20, invoiceNumber, invoicePeriod: null,
    invoiceDate: null, ocrCompleted: true, uploadStatus: null, uploadAttempts: 0, uploadedAt: null,
    work: {
      schemaVersion: 2, metadataVersion: 3, receiptId: 'r1', contentRevision: 1, captureStatus: 'ready', snapshotPath: '/s',
      ocr: { status: 'succeeded', provider: 'paddleocr', attempts: 1, lastErrorCode: null },
      upload: { status: 'pending', attempts: 0, nextAttemptAt: null, operationId: null, uploadedAt: null, lastErrorCode: null,
        ...upload },
    },
  };
}

describe('upload records', () => {
  const actions: Array<[UploadAction, string]> = [
    ['ignore', 'ignored'], ['duplicate_hold', 'duplicate_held'], ['confirm', 'confirmed'], ['retry', 'retry_requested'],
  ];
  it.each(actions)('the action %s is recorded as stage %s', (action, stage) => {
    expect(upload_action_event(action, uploaded('AB-12345678', {}))).toEqual({
      event: 'upload', phase: 'success', stage, upload: { fileName: '20261214_101500.jpg', invoiceNumber: 'AB-12345678' },
    });
  });

  it('a failed attempt names the failure kind and the new status, and the delay only when another attempt is planned', () => {
    const now = 1_000_000;
    expect(upload_failure_event(uploaded(null, { status: 'retry_wait', attempts: 2, nextAttemptAt: now + 30_000 }),
      'UPLOAD_RETRYABLE', 'retryable', now)).toEqual({
      event: 'upload', phase: 'failure', stage: 'attempt_failed', errorCode: 'UPLOAD_RETRYABLE', reason: 'retryable_retry_wait',
      metrics: { attempt: 2, retryDelayMs: 30_000 }, upload: { fileName: '20261214_101500.jpg' },
    });
    expect(upload_failure_event(uploaded('AB-12345678', { status: 'failed', attempts: 1 }), 'UPLOAD_REJECTED', 'terminal', now))
      .toMatchObject({ reason: 'terminal_failed', metrics: { attempt: 1 } });
  });
});
