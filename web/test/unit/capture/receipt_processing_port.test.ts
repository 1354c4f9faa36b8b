import { describe, expect, it, vi } from "vitest";
import { pipeline_receipt_editor } from "../../../src/capture/receipt_processing_port";

describe("pipeline_receipt_editor", () => {
  it("overwrites the pipeline's last target with a new still cropped to the adjusted geometry", async () => {
    const target = { croppedPath: "/photos/a.jpg" };
    const pipeline = { getTarget: vi.fn(() => target), capture: vi.fn(async () => ({ absolutePath: "/photos/a.jpg", overwritten: true })) };
    const takeStill = vi.fn(async () => "still-frame");
    const editor = pipeline_receipt_editor(pipeline, takeStill);
    const geometry = { bounds: { x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, confidence: 0, approximate: true };
    expect(editor.getTarget()).toBe(target);
    await expect(editor.recaptureAndOverwrite(target, geometry)).resolves.toMatchObject({ overwritten: true });
    expect(pipeline.capture).toHaveBeenCalledWith("still-frame", geometry, target);
  });

  it("saves nothing when the still fails", async () => {
    const pipeline = { getTarget: () => null, capture: vi.fn() };
    const editor = pipeline_receipt_editor(pipeline, async () => { throw new Error("攝影機連線已變更，請重新拍照"); });
    await expect(editor.recaptureAndOverwrite({}, { bounds: { x: 0, y: 0, width: 1, height: 1 }, confidence: 0 })).rejects.toThrow();
    expect(pipeline.capture).not.toHaveBeenCalled();
  });
});
