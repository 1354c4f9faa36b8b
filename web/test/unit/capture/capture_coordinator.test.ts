import { describe, expect, it, vi } from "vitest";
import {
  CaptureCoordinator,
  DOCUMENT_REJECTED_TEXT,
  NOTHING_DRAWN_CAPTURE_LIMIT,
  OBSOLETE_CAPTURE_TEXT,
  SAVE_BUSY_TEXT,
  type CaptureCoordinatorDependencies,
  type CoordinatorEvent,
} from "../../../src/capture/capture_coordinator";
import type { StabilityResult } from "../../../src/detect/stability_detector";
import type { Geometry, ReceiptDetection } from "../../../src/detect/types";
import type { FrameSample } from "../../../src/camera/frame_sample";
import { FrameCapture } from "../../../src/camera/frame_capture";
import { system_clock } from "../../../src/platform/clock";
import { SamplerCanvas } from "../../support/fake_media";

type Frame = { id: number };
const video = { id: "video" };
const target = { metadataPath: "/photos/a.jpg.json", receiptId: "r1", contentRevision: 1, metadataVersion: 2 };
const box: Geometry = { bounds: { x: 0.2, y: 0.2, width: 0.5, height: 0.6 }, confidence: 0.9 };
const sample: FrameSample = { width: 4, height: 4, grayscale: new Uint8Array(16), timestampMs: 0 };

function stability(stable: boolean, changedSinceCapture = false): StabilityResult {
  return { stable, state: stable ? "stable" : "sampling",
    metrics: { similarity: 1, meanPixelDifference: 0, stableCount: 3, changedSinceCapture } };
}

function detection(stable: boolean, geometry: Geometry | null = box): ReceiptDetection {
  return { detected: geometry !== null, stable, consecutiveFrames: 3, geometry, textScore: 1, changedSinceCapture: false };
}

function harness(options: { tracker?: boolean; repair?: boolean } = {}) {
  let now = 1000;
  let frames = 0;
  const events: CoordinatorEvent[] = [];
  const traces: Record<string, unknown>[] = [];
  const saves: string[] = [];
  let nextDetection = detection(true);
  const stabilityDetector = { markCaptured: vi.fn(), reset: vi.fn() };
  const tracker = {
    detect: vi.fn(async () => nextDetection),
    markCaptured: vi.fn(),
    reset: vi.fn(),
  };
  const deps: CaptureCoordinatorDependencies<typeof video, Frame> = {
    getVideo: vi.fn(() => video),
    captureFrame: vi.fn(async () => ({ id: ++frames })),
    captureReceiptFrame: vi.fn(async () => ({ id: ++frames })),
    savePhoto: vi.fn(async (frame: Frame) => { saves.push(`photo:${frame.id}`); return { path: `p${frame.id}` }; }),
    saveReceipt: vi.fn(async (frame: Frame, geometry: Geometry | null) => {
      saves.push(`receipt:${frame.id}:${geometry?.bounds.x}`);
      return { path: `r${frame.id}` };
    }),
    detector: stabilityDetector,
    documentDetector: { detect: vi.fn(() => ({ detected: true, kinds: ["paper" as const], elapsedMs: 0 })) },
    clock: () => now,
    trace: (record) => { traces.push(record); },
    getCooldownMs: () => 3000,
    onEvent: (event) => { events.push(event); },
  };
  if (options.tracker !== false) deps.previewReceiptDetector = tracker;
  if (options.repair) {
    deps.saveRepair = vi.fn(async (frame: Frame) => { saves.push(`repair:${frame.id}`); return { path: "repaired" }; });
  }
  const coordinator = new CaptureCoordinator(deps);
  return {
    coordinator, deps, events, traces, saves, tracker, stabilityDetector,
    advance: (ms: number) => { now += ms; },
    setDetection: (value: ReceiptDetection) => { nextDetection = value; },
    blockReasons: () => traces.filter((t) => t.event === "auto_capture").map((t) => t.reason),
  };
}

describe("CaptureCoordinator automatic gates", () => {
  // Each row makes exactly one gate hold; the later gates all pass, so the row shows the order.
  it.each([
    ["context_changed", (h: ReturnType<typeof harness>) => { void h; return { current: false }; }],
    ["disabled", (h: ReturnType<typeof harness>) => { h.coordinator.setAutoDetectEnabled(false); return {}; }],
    ["waiting_stability", () => ({ stable: false })],
    ["framing_unapproved", (h: ReturnType<typeof harness>) => { h.coordinator.setReceiptFramingMode("auto"); return {}; }],
    ["camera_unavailable", (h: ReturnType<typeof harness>) => { vi.mocked(h.deps.getVideo).mockReturnValue(null); return {}; }],
  ] as const)("blocks with %s and takes no photo", async (reason, arrange) => {
    const h = harness();
    h.coordinator.setReceiptFramingMode("off");
    const { current = true, stable = true } = arrange(h) as { current?: boolean; stable?: boolean };
    expect(await h.coordinator.requestAutoCapture(stability(stable), () => current)).toBeNull();
    expect(h.blockReasons()).toEqual([reason]);
    expect(h.saves).toEqual([]);
  });

  it("tests context before everything and the disabled switch before stability and framing", async () => {
    const h = harness();
    h.coordinator.setAutoDetectEnabled(false);
    await h.coordinator.requestAutoCapture(stability(false), () => false);
    await h.coordinator.requestAutoCapture(stability(false));
    h.coordinator.setAutoDetectEnabled(true);
    await h.coordinator.requestAutoCapture(stability(false));
    await h.coordinator.requestAutoCapture(stability(true));
    expect(h.blockReasons()).toEqual(["context_changed", "disabled", "waiting_stability", "framing_unapproved"]);
  });

  it("checks the context again after the camera and before the capture", async () => {
    const h = harness();
    h.coordinator.setReceiptFramingMode("off");
    let calls = 0;
    expect(await h.coordinator.requestAutoCapture(stability(true), () => ++calls === 1)).toBeNull();
    expect(h.blockReasons()).toEqual(["context_changed"]);
  });

  it("captures on the stable sample with the approved rectangle, then holds cooldown and waits for a change", async () => {
    const h = harness();
    await h.coordinator.requestPreviewSample(sample);
    const outcome = await h.coordinator.requestAutoCapture(stability(true));
    expect(outcome).toMatchObject({ status: "saved", result: { path: "r1" } });
    expect(h.saves).toEqual(["receipt:1:0.2"]);
    expect(h.deps.captureReceiptFrame).toHaveBeenCalledOnce();
    expect(h.stabilityDetector.markCaptured).toHaveBeenCalledWith(1000);
    expect(h.tracker.markCaptured).toHaveBeenCalledOnce();
    expect(h.coordinator.getState()).toBe("cooldown");
    expect(h.coordinator.getCooldownRemainingMs()).toBe(3000);

    await h.coordinator.requestPreviewSample(sample);
    expect(await h.coordinator.requestAutoCapture(stability(true, true))).toBeNull();
    h.advance(3000);
    expect(h.coordinator.getCooldownRemainingMs()).toBe(0);
    expect(h.coordinator.getState()).toBe("waiting-for-change");
    expect(await h.coordinator.requestAutoCapture(stability(true, false))).toBeNull();
    expect(h.blockReasons()).toEqual(["cooldown", "waiting_scene_change"]);
    // The stable result that reports a change ends the wait at the gate and captures.
    expect(await h.coordinator.requestAutoCapture(stability(true, true))).toMatchObject({ status: "saved" });
    expect(h.saves).toHaveLength(2);
  });

  it("ends the wait for a change on markSceneChanged and announces each state once", async () => {
    const h = harness({ tracker: false });
    await h.coordinator.requestAutoCapture(stability(true));
    h.advance(3000);
    h.coordinator.markSceneChanged();
    expect(h.coordinator.getState()).toBe("idle");
    expect(h.events.map((e) => [e.state, e.outcome?.status ?? null])).toEqual([
      ["capturing", null], ["saving", null], ["cooldown", null], ["cooldown", "saved"], ["idle", null],
    ]);
  });

  it("refuses an automatic capture while one is in flight", async () => {
    const h = harness({ tracker: false });
    let release = () => {};
    vi.mocked(h.deps.savePhoto).mockImplementationOnce(() => new Promise((resolve) => { release = () => resolve({}); }));
    const first = h.coordinator.requestAutoCapture(stability(true));
    await vi.waitFor(() => expect(h.coordinator.getState()).toBe("saving"));
    expect(await h.coordinator.requestAutoCapture(stability(true))).toBeNull();
    expect(await h.coordinator.requestManualCapture()).toMatchObject({ status: "skipped", reason: SAVE_BUSY_TEXT });
    release();
    expect(await first).toMatchObject({ status: "saved" });
    expect(h.blockReasons()).toEqual(["busy"]);
  });

  it("repeats a non-terminal block record at most every five seconds and a terminal one only when it changes", async () => {
    const h = harness({ tracker: false });
    await h.coordinator.requestAutoCapture(stability(false));
    h.advance(4999);
    await h.coordinator.requestAutoCapture(stability(false));
    h.advance(1);
    await h.coordinator.requestAutoCapture(stability(false));
    vi.mocked(h.deps.getVideo).mockReturnValue(null);
    await h.coordinator.requestAutoCapture(stability(true));
    h.advance(60_000);
    await h.coordinator.requestAutoCapture(stability(true));
    expect(h.traces.map((t) => [t.stage, t.reason, t.detail])).toEqual([
      ["blocked", "waiting_stability", true], ["blocked", "waiting_stability", true],
      ["camera_unavailable", "camera_unavailable", false],
    ]);
  });

  it("skips a capture the document gate rejects without starting a cooldown", async () => {
    const h = harness({ tracker: false });
    vi.mocked(h.deps.documentDetector.detect).mockReturnValue({ detected: false, kinds: [], elapsedMs: 1 });
    expect(await h.coordinator.requestAutoCapture(stability(true))).toMatchObject({ status: "skipped", reason: DOCUMENT_REJECTED_TEXT });
    expect(h.coordinator.getState()).toBe("idle");
    expect(h.saves).toEqual([]);
    expect(h.traces.at(-1)).toMatchObject({ event: "capture", phase: "info", stage: "skipped", reason: "document_rejected" });
  });

  // A grab that drew nothing even after the frames the capture tries: an automatic capture leaves
  // it to the next stable sample, a manual one asks the user to retry.
  it.each([
    ["automatic", true, { status: "skipped", reason: null, error: null }],
    ["manual", false, { status: "failed", error: { code: "CAMERA_CONSTRAINT_FAILED", message: "攝影機未提供更新影格，請重試拍照" } }],
  ] as const)("a %s grab that drew nothing", async (_name, automatic, outcome) => {
    const h = harness({ tracker: false });
    h.coordinator.setReceiptFramingMode("off");
    const blank = new FrameCapture(() => Object.assign(new SamplerCanvas(), { pixel: [0, 0, 0, 0] }), system_clock);
    vi.mocked(h.deps.captureFrame).mockImplementationOnce(() => blank.capture({ readyState: 4, videoWidth: 640, videoHeight: 480 }) as never);
    const first = automatic ? await h.coordinator.requestAutoCapture(stability(true)) : await h.coordinator.requestManualCapture();
    expect(first).toMatchObject(outcome);
    expect(h.coordinator.getState()).toBe("idle");
    // No cooldown and no wait for a change: the next stable sample takes the photo.
    expect(await h.coordinator.requestAutoCapture(stability(true))).toMatchObject({ status: "saved" });
    expect(h.saves).toEqual(["photo:1"]);
  });

  // A camera that keeps drawing nothing: each stable sample would start another grab of several
  // frames. After a few, automatic capture pauses (the status line says so) until a grab draws.
  describe("frames that keep drawing nothing", () => {
    const blank = new FrameCapture(() => Object.assign(new SamplerCanvas(), { pixel: [0, 0, 0, 0] }), system_clock);
    const blank_grab = () => blank.capture({ readyState: 4, videoWidth: 640, videoHeight: 480 }) as never;

    function paused_world() {
      const h = harness({ tracker: false });
      h.coordinator.setReceiptFramingMode("off");
      vi.mocked(h.deps.captureFrame).mockImplementation(blank_grab);
      return h;
    }

    async function pause(h: ReturnType<typeof harness>): Promise<void> {
      for (let i = 0; i < NOTHING_DRAWN_CAPTURE_LIMIT; i += 1) {
        expect(await h.coordinator.requestAutoCapture(stability(true))).toMatchObject({ status: "skipped", reason: null });
      }
    }

    it("pauses automatic capture after a bounded number of captures and logs the reason", async () => {
      const h = paused_world();
      await pause(h);
      expect(h.coordinator.isPausedForBlankFrames()).toBe(true);
      expect(await h.coordinator.requestAutoCapture(stability(true))).toBeNull();
      expect(await h.coordinator.requestAutoCapture(stability(true))).toBeNull();
      expect(h.deps.captureFrame).toHaveBeenCalledTimes(NOTHING_DRAWN_CAPTURE_LIMIT);
      const skips = h.traces.filter((t) => t.event === "capture" && t.stage === "skipped");
      expect(skips.map((t) => t.reason)).toEqual(Array(NOTHING_DRAWN_CAPTURE_LIMIT).fill("nothing_drawn"));
      expect(h.blockReasons()).toEqual(["frames_not_drawn"]);
      expect(h.saves).toEqual([]);
    });

    it.each([
      ["a manual capture whose grab draws", async (h: ReturnType<typeof harness>) => {
        vi.mocked(h.deps.captureFrame).mockImplementationOnce(async () => ({ id: 7 }));
        expect(await h.coordinator.requestManualCapture()).toMatchObject({ status: "saved" });
        h.advance(3000);
        h.coordinator.markSceneChanged();
      }],
      ["a camera change", async (h: ReturnType<typeof harness>) => { h.coordinator.resetAfterCameraChange(); }],
      ["automatic capture switched off and on", async (h: ReturnType<typeof harness>) => {
        h.coordinator.setAutoDetectEnabled(false);
        h.coordinator.setAutoDetectEnabled(true);
      }],
    ] as const)("resumes after %s", async (_name, resume) => {
      const h = paused_world();
      await pause(h);
      await resume(h);
      expect(h.coordinator.isPausedForBlankFrames()).toBe(false);
      vi.mocked(h.deps.captureFrame).mockImplementationOnce(async () => ({ id: 8 }));
      expect(await h.coordinator.requestAutoCapture(stability(true))).toMatchObject({ status: "saved" });
    });

    it("a grab that draws in between starts the count again", async () => {
      const h = paused_world();
      for (let i = 1; i < NOTHING_DRAWN_CAPTURE_LIMIT; i += 1) await h.coordinator.requestAutoCapture(stability(true));
      vi.mocked(h.deps.documentDetector.detect).mockReturnValueOnce({ detected: false, kinds: [], elapsedMs: 0 });
      vi.mocked(h.deps.captureFrame).mockImplementationOnce(async () => ({ id: 9 }));
      expect(await h.coordinator.requestAutoCapture(stability(true))).toMatchObject({ reason: DOCUMENT_REJECTED_TEXT });
      for (let i = 1; i < NOTHING_DRAWN_CAPTURE_LIMIT; i += 1) await h.coordinator.requestAutoCapture(stability(true));
      expect(h.coordinator.isPausedForBlankFrames()).toBe(false);
    });
  });

  it("drops an automatic capture whose context changes during the frame grab, without an outcome event", async () => {
    const h = harness({ tracker: false });
    let current = true;
    vi.mocked(h.deps.captureFrame).mockImplementationOnce(async () => { current = false; return { id: 9 }; });
    const outcome = await h.coordinator.requestAutoCapture(stability(true), () => current);
    expect(outcome).toMatchObject({ status: "skipped", reason: OBSOLETE_CAPTURE_TEXT });
    expect(h.events.some((e) => e.outcome !== null)).toBe(false);
    expect(h.coordinator.getState()).toBe("idle");
    expect(h.saves).toEqual([]);
  });

  it("reports a save that completed after the context changed as saved, without cooldown", async () => {
    const h = harness({ tracker: false });
    let current = true;
    vi.mocked(h.deps.savePhoto).mockImplementationOnce(async () => { current = false; return { path: "kept" }; });
    const started = vi.fn();
    expect(await h.coordinator.requestAutoCapture(stability(true), () => current, started)).toMatchObject({ status: "saved" });
    expect(started).toHaveBeenCalledOnce();
    expect(h.coordinator.getState()).toBe("idle");
  });
});

describe("CaptureCoordinator with manual framing", () => {
  // Every sequence ends in manual framing with a rectangle; the rectangle alone must approve capture.
  it.each([
    ["rectangle only", (c: CaptureCoordinator<typeof video, Frame>) => { c.setReceiptFramingMode("manual"); c.setManualReceiptGeometry(box); }],
    ["switch toggled off and on", (c: CaptureCoordinator<typeof video, Frame>) => {
      c.setReceiptFramingMode("manual"); c.setManualReceiptGeometry(box); c.setAutoDetectEnabled(false); c.setAutoDetectEnabled(true);
    }],
    ["mode chosen again", (c: CaptureCoordinator<typeof video, Frame>) => {
      c.setReceiptFramingMode("manual"); c.setManualReceiptGeometry(box); c.setReceiptFramingMode("manual");
    }],
    ["preview invalidated and camera reset", (c: CaptureCoordinator<typeof video, Frame>) => {
      c.setReceiptFramingMode("manual"); c.setManualReceiptGeometry(box); c.invalidatePreview(); c.resetAfterCameraChange();
    }],
    ["rectangle set before the mode", (c: CaptureCoordinator<typeof video, Frame>) => {
      c.setReceiptFramingMode("off"); c.setManualReceiptGeometry(box); c.setReceiptFramingMode("manual");
    }],
  ] as const)("captures automatically after: %s", async (_name, arrange) => {
    const h = harness();
    arrange(h.coordinator);
    expect(await h.coordinator.requestAutoCapture(stability(true))).toMatchObject({ status: "saved" });
    expect(h.saves).toEqual(["receipt:1:0.2"]);
  });

  it("keeps capturing automatically after a saved capture once cooldown and change have passed", async () => {
    const h = harness();
    h.coordinator.setReceiptFramingMode("manual");
    h.coordinator.setManualReceiptGeometry(box);
    await h.coordinator.requestAutoCapture(stability(true));
    h.advance(3000);
    expect(await h.coordinator.requestAutoCapture(stability(true, true))).toMatchObject({ status: "saved" });
    expect(h.saves).toHaveLength(2);
  });

  it.each([
    ["framing off", (c: CaptureCoordinator<typeof video, Frame>) => c.setReceiptFramingMode("off"), "photo:1"],
    ["framing auto", (c: CaptureCoordinator<typeof video, Frame>) => c.setReceiptFramingMode("auto"), null],
    ["rectangle cleared", (c: CaptureCoordinator<typeof video, Frame>) => c.setManualReceiptGeometry(null), null],
  ] as const)("withdraws the rectangle's approval when %s", async (_name, act, saved) => {
    const h = harness();
    h.coordinator.setReceiptFramingMode("manual");
    h.coordinator.setManualReceiptGeometry(box);
    act(h.coordinator);
    await h.coordinator.requestAutoCapture(stability(true));
    expect(h.saves).toEqual(saved === null ? [] : [saved]);
  });
});

describe("CaptureCoordinator preview approval", () => {
  it("blocks automatic capture until the tracker locks, and a manual capture uses the latest candidate", async () => {
    const h = harness();
    h.setDetection(detection(false, { ...box, bounds: { ...box.bounds, x: 0.3 } }));
    await h.coordinator.requestPreviewSample(sample);
    expect(await h.coordinator.requestAutoCapture(stability(true))).toBeNull();
    expect(await h.coordinator.requestManualCapture()).toMatchObject({ status: "saved" });
    expect(h.saves).toEqual(["receipt:1:0.3"]);
    h.coordinator.invalidatePreview();
    await h.coordinator.requestManualCapture();
    expect(h.saves.at(-1)).toBe("photo:2");
  });

  it("ignores a tracker result that arrives after an invalidation", async () => {
    const h = harness();
    h.tracker.detect.mockImplementationOnce(async () => { h.coordinator.invalidatePreview(); return detection(true); });
    expect(await h.coordinator.requestPreviewSample(sample)).toBeNull();
    expect(await h.coordinator.requestAutoCapture(stability(true))).toBeNull();
    expect(h.blockReasons()).toEqual(["framing_unapproved"]);
  });

  it("asks the tracker only in auto framing", async () => {
    const h = harness();
    h.coordinator.setReceiptFramingMode("manual");
    expect(await h.coordinator.requestPreviewSample(sample)).toBeNull();
    expect(h.tracker.detect).not.toHaveBeenCalled();
  });
});

describe("CaptureCoordinator manual and repair captures", () => {
  it("needs neither cooldown nor a changed scene for a manual capture", async () => {
    const h = harness({ tracker: false });
    await h.coordinator.requestAutoCapture(stability(true));
    expect(await h.coordinator.requestManualCapture()).toMatchObject({ status: "saved" });
    expect(h.deps.documentDetector.detect).toHaveBeenCalledOnce();
  });

  it.each([
    ["no camera", (h: ReturnType<typeof harness>) => vi.mocked(h.deps.getVideo).mockReturnValue(null), "CAMERA_DISCONNECTED", "攝影機未連線，無法拍照"],
    ["frame grab fails", (h: ReturnType<typeof harness>) => vi.mocked(h.deps.captureFrame).mockRejectedValue(new Error("")), "UNKNOWN", "拍照取影格失敗"],
    ["save fails", (h: ReturnType<typeof harness>) => vi.mocked(h.deps.savePhoto).mockRejectedValue({ code: "DISK_FULL", message: "滿" }), "DISK_FULL", "滿"],
  ] as const)("fails a manual capture when %s", async (_name, arrange, code, message) => {
    const h = harness({ tracker: false });
    arrange(h);
    expect(await h.coordinator.requestManualCapture()).toMatchObject({ status: "failed", error: { code, message } });
    expect(h.coordinator.getState()).toBe("idle");
    expect(h.events.at(-1)).toMatchObject({ state: "idle", outcome: { status: "failed" } });
  });

  it("fails a repair without a repair save, and repairs with a copy of the target otherwise", async () => {
    expect(await harness().coordinator.requestRepairCapture(target)).toMatchObject({
      status: "failed", error: { code: "RUNTIME_UNAVAILABLE", message: "目前無法修復收據" } });
    const h = harness({ repair: true });
    expect(await h.coordinator.requestRepairCapture(target)).toMatchObject({ status: "saved", result: { path: "repaired" } });
    expect(h.deps.captureReceiptFrame).toHaveBeenCalledOnce();
    const passed = vi.mocked(h.deps.saveRepair!).mock.calls[0]![1];
    expect(passed).toEqual(target);
    expect(passed).not.toBe(target);
  });

  it("stops a repair whose camera changed during the frame grab", async () => {
    const h = harness({ repair: true });
    vi.mocked(h.deps.captureReceiptFrame!).mockImplementationOnce(async () => {
      vi.mocked(h.deps.getVideo).mockReturnValue({ id: "other" });
      return { id: 1 };
    });
    expect(await h.coordinator.requestRepairCapture(target)).toMatchObject({
      status: "failed", error: { code: "STORAGE_ABORTED", message: "修復作業已取消，請重新選擇收據" } });
    expect(h.saves).toEqual([]);
  });

  it("rethrows an unexpected failure after its record and frees the coordinator", async () => {
    const h = harness({ tracker: false });
    h.deps.onEvent = (event) => { if (event.state === "capturing") throw new Error("view broke"); };
    await expect(h.coordinator.requestManualCapture()).rejects.toThrow("view broke");
    expect(h.traces.at(-1)).toMatchObject({ stage: "unexpected_failure", phase: "failure" });
    expect(h.coordinator.getState()).toBe("idle");
  });
});
