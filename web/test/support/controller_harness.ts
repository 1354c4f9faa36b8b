// A main controller wired the way start-up wires it, over cameras in memory, a scripted
// stability detector, motion detector and receipt tracker, and a real capture coordinator whose
// frame grab and saves the test can hold open.
import { vi } from "vitest";
import { CameraDeviceManager } from "../../src/camera/camera_device_manager";
import { CameraPermissionProbe } from "../../src/camera/camera_permission_probe";
import type { FrameSample } from "../../src/camera/frame_sample";
import { PreviewAttacher } from "../../src/camera/preview_attacher";
import { CaptureCoordinator } from "../../src/capture/capture_coordinator";
import { MainController, type MainControllerDependencies } from "../../src/capture/main_controller";
import { AlwaysPassDetector, DocumentGate, type DocumentDetector } from "../../src/detect/document_gate";
import type { MotionResult } from "../../src/detect/motion_detector";
import type { StabilityResult } from "../../src/detect/stability_detector";
import type { Geometry, ReceiptDetection } from "../../src/detect/types";
import type { LogEventInput } from "../../src/diagnostics/runtime_log_event";
import { system_clock } from "../../src/platform/clock";
import { RecentPhotosCache } from "../../src/receipts/recent_photos_cache";
import { default_settings, type AppSettings, type PartialSettings } from "../../src/settings/app_settings";
import { merge_settings } from "../../src/settings/normalize";
import { AppStateStore } from "../../src/state/app_state_store";
import { NotificationCenter } from "../../src/state/notification_center";
import { FakeMediaSource } from "./fake_media";

export const sample: FrameSample = { width: 4, height: 4, grayscale: new Uint8Array(16), timestampMs: 0 };
export const box: Geometry = { bounds: { x: 0.2, y: 0.2, width: 0.5, height: 0.6 }, confidence: 0.9 };
export const still: MotionResult = { active: false, confirmed: false, distance: 0, changedPixelRatio: 0 };
export const nothing: ReceiptDetection = {
  detected: false, stable: false, consecutiveFrames: 0, geometry: null, textScore: 0, changedSinceCapture: false,
};

export function stability(stable: boolean): StabilityResult {
  return { stable, state: stable ? "stable" : "sampling",
    metrics: { similarity: 1, meanPixelDifference: 0, stableCount: stable ? 8 : 1, changedSinceCapture: true } };
}

export function found(stable: boolean): ReceiptDetection {
  return { detected: true, stable, consecutiveFrames: stable ? 5 : 1, geometry: box, textScore: 1, changedSinceCapture: false };
}

/** The preview element: its size, its stream and its "resize" listeners. */
export class FakeVideo {
  muted = false;
  playsInline = false;
  autoplay = false;
  srcObject: unknown = null;
  readyState = 4;
  videoWidth = 640;
  videoHeight = 480;
  currentTime = 0;
  style = { transform: "" };
  private readonly listeners = new Map<string, Set<() => void>>();

  addEventListener(type: string, listener: () => void): void {
    const set = this.listeners.get(type) ?? new Set();
    set.add(listener);
    this.listeners.set(type, set);
  }

  removeEventListener(type: string, listener: () => void): void {
    this.listeners.get(type)?.delete(listener);
  }

  fire(type: string): void {
    for (const listener of [...(this.listeners.get(type) ?? [])]) listener();
  }

  listenerCount(type: string): number {
    return this.listeners.get(type)?.size ?? 0;
  }
}

/** A save that the test finishes; by default saves answer at once. */
interface Held<V> {
  resolve(value: V): void;
}

export interface HarnessOptions {
  settings?: PartialSettings;
  devices?: Array<[string, string]>;
  /** What the document gate selects when document detection is on. */
  compositeDetector?: DocumentDetector;
}

export function controller_harness(options: HarnessOptions = {}) {
  let settings: AppSettings = merge_settings(default_settings(), {
    saveDirectory: "/photos", currentBatchName: null, ...options.settings,
  });
  const store = new AppStateStore(settings);
  store.setStartup({ status: "ready", errorCode: null, recovery: null });
  const clock = system_clock;
  const notifications = new NotificationCenter(store, clock);
  const shown = {
    errors: vi.spyOn(notifications, "notifyError"),
    warnings: vi.spyOn(notifications, "notifyWarning"),
    infos: vi.spyOn(notifications, "notifyInfo"),
    successes: vi.spyOn(notifications, "notifySuccess"),
  };
  const settingsStore = {
    getSettings: () => settings,
    update: vi.fn(async (partial: PartialSettings) => {
      settings = merge_settings(settings, partial);
      return settings;
    }),
    resetStabilityDefaults: vi.fn(async () => settings),
  };

  const media = new FakeMediaSource(...(options.devices ?? [["usb-1", "HD USB Camera"], ["usb-2", "USB Document Camera"]]));
  const video = new FakeVideo();
  const preview = new PreviewAttacher(clock);
  const permission = new CameraPermissionProbe(media, clock);
  const streamFailures: unknown[] = [];
  let controller: MainController | null = null;
  const devices = new CameraDeviceManager(media, clock, {
    onStateChange: (connection) => store.setCameraConnection(connection),
    onStream: (stream) => {
      controller?.onStreamChanged(stream).catch((error: unknown) => streamFailures.push(error));
    },
  });

  let running = false;
  const sampler = {
    start: vi.fn(() => { running = true; }),
    stop: vi.fn(() => { running = false; }),
    retime: vi.fn(),
    isRunning: () => running,
  };

  const results: StabilityResult[] = [];
  const detector = {
    configure: vi.fn(), setRegion: vi.fn(), restartCount: vi.fn(), resetMeasurement: vi.fn(), markChangedSinceCapture: vi.fn(),
    markCaptured: vi.fn(), reset: vi.fn(),
    evaluate: vi.fn(() => results.shift() ?? stability(false)),
  };
  const detections: ReceiptDetection[] = [];
  const tracker = {
    detect: vi.fn(async () => detections.shift() ?? nothing),
    markCaptured: vi.fn(), reset: vi.fn(), configure: vi.fn(), setManualGeometry: vi.fn(),
  };
  const motions: MotionResult[] = [];
  const motion = { evaluate: vi.fn(() => motions.shift() ?? still), reset: vi.fn() };

  const saves: string[] = [];
  const frameGrabs: Array<Held<number>> = [];
  let holdFrameGrab = false;
  let nextResult: (kind: string) => unknown = (kind) => ({
    absolutePath: `/photos/${kind}-${saves.length}.jpg`, fileName: `${kind}-${saves.length}.jpg`, overwritten: false,
  });
  const gate = new DocumentGate(new AlwaysPassDetector());
  const coordinator = new CaptureCoordinator<FakeVideo, number>({
    getVideo: () => (devices.getCurrentStream() !== null ? video : null),
    captureFrame: () => holdFrameGrab ? new Promise<number>((resolve) => frameGrabs.push({ resolve })) : Promise.resolve(1),
    savePhoto: async () => { saves.push("photo"); return nextResult("photo"); },
    saveReceipt: async () => { saves.push("receipt"); return nextResult("receipt"); },
    saveRepair: async () => { saves.push("repair"); return nextResult("repair"); },
    detector, documentDetector: gate, previewReceiptDetector: tracker,
    clock: () => clock.monotonic(), getCooldownMs: () => settings.stability.cooldownMs,
    onEvent: ({ state }) => {
      if (state === "capturing" || state === "saving" || state === "idle") store.setCaptureState(state);
    },
  });

  const logs: string[] = [];
  const records: LogEventInput[] = [];
  const refreshRecoveryInventory = vi.fn(async (): Promise<unknown> => null);
  let storageGeneration = 0;
  const recentPhotos = new RecentPhotosCache(null);
  const deps: MainControllerDependencies = {
    store, notifications, settings: settingsStore, permission, devices, preview, sampler, video, detector,
    receiptDetector: tracker, coordinator, documentGate: gate, createCompositeDetector: () => options.compositeDetector ?? null,
    receiptEditor: { getTarget: () => null, recaptureAndOverwrite: async () => null },
    recentPhotos, refreshRecoveryInventory, getStorageGeneration: () => storageGeneration,
    clock, motion, runtimeLog: (record) => records.push(record), log: (text) => logs.push(text),
  };
  controller = new MainController(deps);
  controller.configureSettings(settings);
  const built = controller;

  return {
    controller: built, store, notifications, shown, media, video, devices, sampler, detector, tracker, motion,
    coordinator, results, detections, motions, saves, logs, records, streamFailures, refreshRecoveryInventory,
    recentPhotos,
    settings: () => settings,
    holdFrameGrabs: () => { holdFrameGrab = true; },
    frameGrabs,
    setNextResult: (make: (kind: string) => unknown) => { nextResult = make; },
    changeStorage: () => { storageGeneration += 1; },
    /** Grants the permission and opens the first camera. */
    async openCamera() {
      store.setPermission("granted");
      await built.openCamera(false);
      await flush();
    },
  };
}

/** Lets queued promise work run (the stream callback's attach, late answers). */
export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}
