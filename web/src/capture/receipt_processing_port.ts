// What the capture side needs of the processing pipeline, declared here so the controller and the
// receipt editor depend on these four operations only, not on the pipeline's construction.
import type { Geometry } from "../detect/types";
import type { RepairTarget } from "../receipts/receipt_persistence";
import type { ReceiptEditor } from "../intents/capture_intents";

export interface ReceiptProcessingPort<Frame, Target> {
  /** Crops, saves and queues recognition; with a target, overwrites that receipt instead. */
  capture(frame: Frame, geometry: Geometry, target?: Target): Promise<unknown>;
  repairCapture(frame: Frame, target: RepairTarget, isCurrent: () => boolean): Promise<unknown>;
  /** The last receipt saved or repaired, as a copy, or null. */
  getTarget(): Target | null;
  retryFailed(): Promise<void>;
}

/**
 * The receipt editor of the frame's corner handles: a new receipt still, cropped by the pipeline
 * to the adjusted geometry, overwrites the last saved receipt.
 */
export function pipeline_receipt_editor<Frame, Target>(
  pipeline: Pick<ReceiptProcessingPort<Frame, Target>, "capture" | "getTarget">,
  takeReceiptStill: () => Promise<Frame>,
): ReceiptEditor<Target> {
  return {
    getTarget: () => pipeline.getTarget(),
    async recaptureAndOverwrite(target: Target, geometry: Geometry): Promise<unknown> {
      const frame = await takeReceiptStill();
      return pipeline.capture(frame, geometry, target);
    },
  };
}
