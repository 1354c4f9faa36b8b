import { describe, expect, it } from 'vitest';
import { PipelineState } from '../../../src/pipeline/pipeline_state';
import type { ReceiptSidecarWithWork } from '../../../src/receipts/receipt_sidecar';

const FOLDER = '/home/u/Pictures/TallMarsh';
const at = (name: string) => `${FOLDER}/${name}.jpg.json`;

function document(status: string, captureStatus = 'ready'): ReceiptSidecarWithWork {
  return { work: { schemaVersion: 2, metadataVersion: 1, receiptId: 'r', contentRevision: 1, captureStatus, snapshotPath: null,
    ocr: { status, provider: 'none', attempts: 0, lastErrorCode: null } } } as unknown as ReceiptSidecarWithWork;
}

describe('the backlog counts follow every change without a recount', () => {
  it('equal a fresh count after each step', () => {
    const state = new PipelineState({ publish: () => undefined, onStatus: () => undefined });
    state.directory = FOLDER;
    const steps: [string, () => void, [number, number, number]][] = [
      ['a pending', () => state.inventory.set(at('a'), document('pending')), [1, 0, 0]],
      ['b running', () => state.inventory.set(at('b'), document('running')), [1, 1, 0]],
      ['c incomplete is not counted', () => state.inventory.set(at('c'), document('pending', 'incomplete')), [1, 1, 0]],
      ['a fails locally', () => state.localFailures.add(at('a')), [0, 1, 1]],
      ['a local failure counts once', () => state.inventory.set(at('a'), document('failed')), [0, 1, 1]],
      ['b done', () => state.inventory.set(at('b'), document('succeeded')), [0, 0, 1]],
      ['a failure outside the inventory', () => state.localFailures.add(at('d')), [0, 0, 2]],
      ['a leaves the failures', () => state.localFailures.delete(at('a')), [0, 0, 2]],
      ['a forgotten', () => state.forget(at('a')), [0, 0, 1]],
      ['a path outside the folder', () => state.inventory.set('/elsewhere/e.jpg.json', document('pending')), [0, 0, 1]],
      ['another folder', () => { state.directory = '/elsewhere'; }, [1, 0, 0]],
      ['cleared', () => { state.inventory.clear(); state.localFailures.clear(); }, [0, 0, 0]],
    ];
    for (const [name, step, [pending, running, failed]] of steps) {
      step();
      expect([name, state.counts()]).toEqual([name, { pending, running, failed }]);
    }
  });
});
