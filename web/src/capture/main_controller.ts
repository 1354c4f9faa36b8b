// The one object the views act through. It holds the capture side together: the camera, the
// sampler and its per-sample loop, the capture coordinator and the intents that change them.
// Asynchronous work is guarded by generations, so a late answer of an obsolete request (an older
// camera request, a sample of an invalidated run, a resized preview) changes nothing.
import type { AppError } from "../bridge/app_error";
import type { CameraDeviceManager } from "../camera/camera_device_manager";
import type { CameraPermissionProbe } from "../camera/camera_permission_probe";
import type { FrameSample } from "../camera/frame_sample";
import type { FrameSampler, SamplerVideo } from "../camera/frame_sampler";
import type { CameraStream } from "../camera/media_types";
import type { PreviewAttacher } from "../camera/preview_attacher";
import type { PreviewVideo } from "../camera/preview_video";
import { AlwaysPassDetector, DocumentGate, type DocumentDetectionSettings, type DocumentDetector } from "../detect/document_gate";
import { MotionDetector, type MotionResult } from "../detect/motion_detector";
import type { ReceiptTrackerOptions } from "../detect/receipt_tracker";
import type { StabilityConfiguration, StabilityOptions, StabilityResult } from "../detect/stability_detector";
import type { Geometry, Rect } from "../detect/types";
import { AutomationDiagnostics } from "../diagnostics/automation_diagnostics";
import type { LogEventInput } from "../diagnostics/runtime_log_event";
import { CaptureIntents, type ReceiptEditor } from "../intents/capture_intents";
import { IncompleteRepairIntent } from "../intents/incomplete_repair_intent";
import { SettingsIntents, type NoticeActionId } from "../intents/settings_intents";
import type { Clock } from "../platform/clock";
import type { RepairTarget } from "../receipts/receipt_persistence";
import type { RecentPhotosCache } from "../receipts/recent_photos_cache";
import type { AppSettings, PartialSettings, ReceiptFramingMode } from "../settings/app_settings";
import type { AppStateStore } from "../state/app_state_store";
import type { NotificationCenter } from "../state/notification_center";
import { handle_capture_outcome } from "./capture_outcome";
import { CameraIntents } from "../intents/camera_intents";
import type { CaptureCoordinator, CaptureOutcome } from "./capture_coordinator";
import { CaptureScene } from "./capture_scene";
import type { CloudIntentPort, ControllerIntentPlugins, HousekeepingIntentPort, LoginAnswer, RealtimePrice } from "./controller_intent_ports";
import { receipt_tracker_settings } from "./receipt_tracker_settings";
import { sample_interval_ms, SampleLoop } from "./sample_loop";

export interface MainControllerDependencies<T = unknown> {
  store: AppStateStore;
  notifications: Pick<NotificationCenter, "notifyInfo" | "notifySuccess" | "notifyWarning" | "notifyError" |
    "dismissActive" | "dispose">;
  settings: {
    getSettings(): AppSettings;
    update(partial: PartialSettings): Promise<AppSettings>;
    resetStabilityDefaults(): Promise<AppSettings>;
  };
  permission: Pick<CameraPermissionProbe, "request" | "retry">;
  devices: Pick<CameraDeviceManager, "connectPreferred" | "startListing" | "switchTo" | "disable" | "disconnect" |
    "rescanAndRecover" | "stopDeviceWatch" | "getCurrentStream" | "getSelectedDeviceId">;
  preview: Pick<PreviewAttacher, "attach" | "detach" | "setMirrored" | "getIntrinsicSize">;
  sampler: Pick<FrameSampler, "start" | "stop" | "isRunning" | "retime">;
  video: PreviewVideo & SamplerVideo;
  detector: {
    configure(configuration: StabilityConfiguration): void;
    evaluate(sample: FrameSample, options?: StabilityOptions): StabilityResult;
    setRegion(bounds: Rect | null): void;
    restartCount(): void;
    resetMeasurement(): void;
    markChangedSinceCapture(): void;
    reset(): void;
  };
  receiptDetector?: {
    configure(options: Partial<ReceiptTrackerOptions>): void;
    setManualGeometry(geometry: Geometry): void;
    reset(): void;
  };
  coordinator: Pick<CaptureCoordinator<unknown, unknown>, "requestAutoCapture" | "requestManualCapture" |
    "requestRepairCapture" | "requestPreviewSample" | "setAutoDetectEnabled" | "setReceiptFramingMode" |
    "setManualReceiptGeometry" | "markSceneChanged" | "invalidatePreview" | "resetAfterCameraChange" | "getState" |
    "isInCooldown" | "isWaitingForChange" | "getCooldownRemainingMs" | "isPausedForBlankFrames">;
  /** The gate the coordinator asks; without one the controller keeps its own. */
  documentGate?: DocumentGate;
  alwaysPass?: DocumentDetector;
  createCompositeDetector(settings: DocumentDetectionSettings): DocumentDetector | null;
  receiptEditor: ReceiptEditor<T>;
  recentPhotos: Pick<RecentPhotosCache, "add">;
  uploadService?: { applySettings(): unknown };
  /** Start-up's scan of the save folder, run after a repair. */
  refreshRecoveryInventory(): Promise<unknown>;
  getStorageGeneration(): number;
  clock: Clock;
  detailedLogging?: () => boolean;
  /** The receipt motion detector; a new one by default. */
  motion?: { evaluate(sample: FrameSample, region: Rect | null): MotionResult; reset(): void };
  runtimeLog(record: LogEventInput): void;
  log(text: string): void;
  /** An automatic capture may come within a second or two: what its save needs first can be readied. */
  prepareCapture?(): void;
  /** Builds the intents that live in other modules, with this controller as their host. */
  plugins?: (controller: MainController<T>) => ControllerIntentPlugins;
}

const NOT_LOGGED_IN: LoginAnswer = { ok: false, message: "此環境無法登入（需桌面應用程式且上傳傳輸可用）" };

export class MainController<T = unknown> {
  autoDetectEnabled = false;
  receiptFramingMode: ReceiptFramingMode = "off";
  receiptEditInProgress = false;
  repairInProgress = false;
  manualCaptureTargeting = false;
  private samplingRun = 0;
  private resolutionRun = 0;
  private cameraRequestGeneration = 0;
  private updatePaused = false;
  private disposed = false;

  private readonly automation: AutomationDiagnostics;
  private readonly documentGate: DocumentGate;
  private readonly loop: SampleLoop;
  private readonly captureIntents: CaptureIntents<T>;
  private readonly settingsIntents: SettingsIntents;
  private readonly cameraIntents: CameraIntents;
  private readonly repairIntent: IncompleteRepairIntent;
  private readonly plugged: ControllerIntentPlugins;
  private readonly onResize = () => this.handleResize();

  constructor(private readonly deps: MainControllerDependencies<T>) {
    const alwaysPass = deps.alwaysPass ?? new AlwaysPassDetector();
    this.automation = new AutomationDiagnostics((record) => deps.runtimeLog(record), deps.clock,
      deps.detailedLogging ?? (() => false));
    this.documentGate = deps.documentGate ?? new DocumentGate(alwaysPass);
    const captureScene = new CaptureScene();
    const shared = { store: deps.store, runtimeLog: deps.runtimeLog, log: deps.log };
    this.loop = new SampleLoop(this, {
      ...shared, settings: deps.settings, detector: deps.detector, coordinator: deps.coordinator, captureScene,
      sampler: deps.sampler, motion: deps.motion ?? new MotionDetector(), diagnostics: this.automation,
      ...(deps.receiptDetector ? { receiptDetector: deps.receiptDetector } : {}),
      ...(deps.prepareCapture ? { prepareCapture: deps.prepareCapture } : {}),
    });
    this.captureIntents = new CaptureIntents<T>(this, {
      ...shared, notifications: deps.notifications, settings: deps.settings, coordinator: deps.coordinator,
      detector: deps.detector, receiptEditor: deps.receiptEditor, captureScene, documentGate: this.documentGate,
      alwaysPass, createCompositeDetector: deps.createCompositeDetector,
      ...(deps.receiptDetector ? { receiptDetector: deps.receiptDetector } : {}),
    });
    this.settingsIntents = new SettingsIntents(this, {
      ...shared, notifications: deps.notifications, settings: deps.settings, detector: deps.detector,
      noticeActions: this.noticeActions(),
      ...(deps.uploadService ? { uploadService: deps.uploadService } : {}),
    });
    this.cameraIntents = new CameraIntents(this, {
      ...shared, notifications: deps.notifications, settings: deps.settings, permission: deps.permission,
      devices: deps.devices,
    });
    this.repairIntent = new IncompleteRepairIntent(this, {
      ...shared, notifications: deps.notifications, settings: deps.settings, coordinator: deps.coordinator,
      devices: deps.devices, refreshRecoveryInventory: deps.refreshRecoveryInventory,
      getStorageGeneration: deps.getStorageGeneration,
    });
    deps.video.addEventListener("resize", this.onResize);
    this.plugged = deps.plugins?.(this) ?? {};
  }

  /** Raised by every invalidation of sampling. */
  get samplingGeneration(): number {
    return this.samplingRun;
  }

  /** Raised by every "resize" of the preview element. */
  get resolutionGeneration(): number {
    return this.resolutionRun;
  }

  get ready(): boolean {
    return !this.disposed && !this.updatePaused && this.deps.store.getStartupStatus() === "ready";
  }

  // ---- life cycle and the sample loop ----

  invalidateSampling(): void {
    this.automation.reset();
    this.samplingRun += 1;
    this.loop.resetMotion();
    if (this.receiptFramingMode === "auto") this.deps.detector.resetMeasurement();
    this.deps.coordinator.invalidatePreview();
  }

  configureSettings(settings: AppSettings): void {
    const { deps } = this;
    this.plugged.housekeeping?.cancelOcrSelection();
    this.invalidateSampling();
    deps.store.setSettings(settings);
    deps.preview.setMirrored(deps.video, settings.mirrorPreview);
    this.automation.configure(settings.receiptFramingMode, settings.autoDetectEnabled);
    deps.detector.configure(settings.stability);
    this.autoDetectEnabled = settings.autoDetectEnabled;
    deps.store.setDetectionEnabled(settings.autoDetectEnabled);
    deps.coordinator.setAutoDetectEnabled(settings.autoDetectEnabled);
    this.receiptFramingMode = settings.receiptFramingMode;
    deps.coordinator.setReceiptFramingMode(settings.receiptFramingMode);
    deps.receiptDetector?.configure(receipt_tracker_settings(settings));
    this.captureIntents.applyDocumentDetectionSettings(settings.documentDetection);
  }

  startDetectionLoop(): void {
    if (!this.ready) return;
    const { deps } = this;
    this.invalidateSampling();
    this.loop.leaveDormancy();
    const settings = deps.settings.getSettings();
    deps.detector.configure(settings.stability);
    deps.sampler.start(deps.video, {
      sampleIntervalMs: sample_interval_ms(settings, this.receiptFramingMode, false),
      comparisonWidth: settings.stability.comparisonWidth,
    });
  }

  /** The camera manager's stream callback; a failing attach reaches the caller. */
  async onStreamChanged(stream: CameraStream | null): Promise<void> {
    const { deps } = this;
    this.invalidateSampling();
    const generation = this.samplingGeneration;
    deps.sampler.stop();
    if (stream === null) {
      this.clearCameraFraming();
      deps.sampler.stop();
      deps.preview.detach(deps.video);
      return;
    }
    if (!this.ready) return;
    await deps.preview.attach(deps.video, stream);
    if (!this.ready || this.samplingGeneration !== generation || deps.devices.getCurrentStream() !== stream) return;
    deps.preview.setMirrored(deps.video, deps.settings.getSettings().mirrorPreview);
    deps.detector.reset();
    this.loop.clearStabilityRegion();
    deps.coordinator.resetAfterCameraChange();
    if (this.shouldSample()) this.startDetectionLoop();
    if (this.receiptFramingMode === "manual" || this.manualCaptureTargeting) this.captureIntents.ensureManualReceiptTarget();
  }

  /** The sampler's listener; a failing sample is logged and rethrown, and the sampler drops it. */
  onSample(sample: FrameSample): Promise<void> {
    return this.loop.onSample(sample);
  }

  handleOutcome(outcome: CaptureOutcome): void {
    const { deps } = this;
    handle_capture_outcome(outcome, {
      store: deps.store, notifications: deps.notifications, settings: deps.settings,
      recentPhotos: deps.recentPhotos, clock: deps.clock, log: deps.log,
    });
  }

  getActiveDocumentDetector(): DocumentDetector {
    return this.documentGate.current();
  }

  // ---- update pause ----

  isBusyForUpdate(): boolean {
    const phase = this.deps.coordinator.getState();
    return !this.ready || this.repairInProgress || this.receiptEditInProgress || phase === "capturing" || phase === "saving";
  }

  pauseForUpdate(): boolean {
    if (this.isBusyForUpdate()) return false;
    this.updatePaused = true;
    this.invalidateSampling();
    this.deps.sampler.stop();
    return true;
  }

  resumeAfterUpdate(): void {
    this.updatePaused = false;
    if (this.deps.devices.getCurrentStream() !== null && this.shouldSample()) this.startDetectionLoop();
  }

  shutdown(): void {
    if (this.disposed) return;
    const { deps } = this;
    this.disposed = true;
    this.plugged.housekeeping?.cancelOcrSelection();
    this.automation.dispose();
    this.cameraRequestGeneration += 1;
    this.invalidateSampling();
    deps.video.removeEventListener("resize", this.onResize);
    deps.sampler.stop();
    deps.devices.stopDeviceWatch();
    deps.devices.disconnect();
    deps.preview.detach(deps.video);
    deps.notifications.dispose();
  }

  // ---- what the intents borrow from the controller ----

  stopSampler(): void {
    this.deps.sampler.stop();
  }

  isSampling(): boolean {
    return this.deps.sampler.isRunning();
  }

  leaveDormancy(): void {
    this.loop.leaveDormancy();
  }

  clearStabilityRegion(): void {
    this.loop.clearStabilityRegion();
  }

  resetMotion(): void {
    this.loop.resetMotion();
  }

  configureDiagnostics(framingMode: ReceiptFramingMode, autoDetectEnabled: boolean): void {
    this.automation.configure(framingMode, autoDetectEnabled);
  }

  currentStream(): unknown {
    return this.deps.devices.getCurrentStream();
  }

  previewSize(): { width: number; height: number } {
    return this.deps.preview.getIntrinsicSize(this.deps.video);
  }

  beginCameraRequest(): () => boolean {
    this.cameraRequestGeneration += 1;
    const generation = this.cameraRequestGeneration;
    this.invalidateSampling();
    this.deps.sampler.stop();
    this.deps.detector.reset();
    this.loop.clearStabilityRegion();
    this.deps.coordinator.resetAfterCameraChange();
    return () => this.ready && this.cameraRequestGeneration === generation;
  }

  /** The camera is gone or off: manual targeting ends and no rectangle of the old picture stays. */
  clearCameraFraming(): void {
    const { deps } = this;
    if (this.manualCaptureTargeting) {
      this.autoDetectEnabled = deps.settings.getSettings().autoDetectEnabled;
      deps.coordinator.setAutoDetectEnabled(this.autoDetectEnabled);
    }
    this.manualCaptureTargeting = false;
    this.loop.clearStabilityRegion();
    deps.coordinator.setManualReceiptGeometry(null);
    deps.coordinator.resetAfterCameraChange();
    deps.receiptDetector?.reset();
    deps.store.setReceiptDetection(null);
  }

  // ---- camera intents ----

  openCamera(retry: boolean): Promise<void> {
    return this.cameraIntents.openCamera(retry);
  }

  reconnect(): Promise<void> {
    return this.cameraIntents.reconnect();
  }

  retryPermission(): Promise<void> {
    return this.cameraIntents.retryPermission();
  }

  selectCamera(deviceId: string | null): Promise<void> {
    return this.cameraIntents.selectCamera(deviceId);
  }

  rescan(): Promise<void> {
    return this.cameraIntents.rescan();
  }

  switchToAvailableCamera(): Promise<void> {
    return this.cameraIntents.switchToAvailableCamera();
  }

  // ---- capture and framing intents ----

  requestManualCapture(): Promise<void> {
    return this.captureIntents.requestManualCapture();
  }

  requestIncompleteRepair(target: RepairTarget): Promise<void> {
    return this.repairIntent.requestIncompleteRepair(target);
  }

  adjustReceiptRegion(bounds: Rect): Promise<AppError | null> {
    return this.captureIntents.adjustReceiptRegion(bounds);
  }

  toggleAutoDetect(enabled: boolean): Promise<void> {
    return this.captureIntents.toggleAutoDetect(enabled);
  }

  setReceiptFramingMode(mode: ReceiptFramingMode): Promise<void> {
    return this.captureIntents.setReceiptFramingMode(mode);
  }

  updateReceiptSetting(key: string, value: number): Promise<boolean> {
    return this.captureIntents.updateReceiptSetting(key, value);
  }

  applyDocumentDetectionSettings(documentDetection: DocumentDetectionSettings): void {
    this.captureIntents.applyDocumentDetectionSettings(documentDetection);
  }

  // ---- settings intents ----

  persistSettings(partial: PartialSettings): Promise<boolean> {
    return this.settingsIntents.persistSettings(partial);
  }

  toggleRetainOriginal(enabled: boolean): Promise<void> {
    return this.settingsIntents.toggleRetainOriginal(enabled);
  }

  toggleLiveInspection(enabled: boolean): Promise<void> {
    return this.settingsIntents.toggleLiveInspection(enabled);
  }

  updateMinVisibleChars(count: number): Promise<boolean> {
    return this.settingsIntents.updateMinVisibleChars(count);
  }

  updateStabilityParam(key: string, value: number): Promise<boolean> {
    return this.settingsIntents.updateStabilityParam(key, value);
  }

  updateStabilityAlgorithm(algorithm: string): Promise<boolean> {
    return this.settingsIntents.updateStabilityAlgorithm(algorithm);
  }

  resetStabilityDefaults(): Promise<void> {
    return this.settingsIntents.resetStabilityDefaults();
  }

  runNoticeAction(actionId: string): void {
    this.settingsIntents.runNoticeAction(actionId);
  }

  // ---- intents of other modules, passed through ----

  async setUploadCredential(key: string): Promise<void> {
    await this.plugged.credentials?.setUploadCredential(key);
  }

  async deleteUploadCredential(rethrow = false): Promise<void> {
    await this.plugged.credentials?.deleteUploadCredential(rethrow);
  }

  loginWithCredential(key: string): Promise<LoginAnswer> {
    return this.plugged.cloud?.loginWithCredential(key) ?? Promise.resolve({ ...NOT_LOGGED_IN });
  }

  logout(): Promise<void> { return this.cloud((c) => c.logout()); }
  refreshLoginProfile(): Promise<void> { return this.cloud((c) => c.refreshLoginProfile()); }
  openLoginPage(): Promise<void> { return this.cloud((c) => c.openLoginPage()); }
  toggleUploadEnabled(enabled: boolean): Promise<void> { return this.cloud((c) => c.toggleUploadEnabled(enabled)); }
  toggleAutoUploadSuspect(enabled: boolean): Promise<void> { return this.cloud((c) => c.toggleAutoUploadSuspect(enabled)); }
  toggleRealtimeUpload(enabled: boolean, confirm: (price: RealtimePrice) => boolean | Promise<boolean>): Promise<void> {
    return this.cloud((c) => c.toggleRealtimeUpload(enabled, confirm));
  }
  resetRealtimeUpload(): void { this.plugged.cloud?.resetRealtimeUpload(); }
  updateUploadBaseUrl(url: string): Promise<boolean> {
    return this.plugged.cloud?.updateUploadBaseUrl(url) ?? Promise.resolve(false);
  }
  confirmUploadPhoto(path: string): void { this.plugged.cloud?.confirmUploadPhoto(path); }
  ignoreUploadPhoto(path: string): void { this.plugged.cloud?.ignoreUploadPhoto(path); }
  retryUploadPhoto(path: string): void { this.plugged.cloud?.retryUploadPhoto(path); }
  retryUploadPhotoNow(path: string): void { this.plugged.cloud?.retryUploadPhotoNow(path); }
  dismissUploadPauseAlert(): void { this.plugged.cloud?.dismissUploadPauseAlert(); }
  resumePausedUploads(): Promise<void> { return this.cloud((c) => c.resumePausedUploads()); }
  settleRetiredUploadUnknowns(): Promise<void> { return this.cloud((c) => c.settleRetiredUploadUnknowns()); }
  createRemoteBatch(name: string): Promise<void> { return this.cloud((c) => c.createRemoteBatch(name)); }
  registerUploadedBatch(name: string): Promise<void> { return this.cloud((c) => c.registerUploadedBatch(name)); }
  syncRemoteBatches(): Promise<void> { return this.cloud((c) => c.syncRemoteBatches()); }
  refreshRemoteBatches(): Promise<void> { return this.cloud((c) => c.refreshRemoteBatches()); }
  selectRemoteBatch(batchNo: string): Promise<void> { return this.cloud((c) => c.selectRemoteBatch(batchNo)); }
  clearRemoteBatchFields(): Promise<void> { return this.cloud((c) => c.clearRemoteBatchFields()); }
  switchToTodayBatch(): Promise<void> { return this.cloud((c) => c.switchToTodayBatch()); }
  adoptTodayBatch(): Promise<void> { return this.cloud((c) => c.adoptTodayBatch()); }
  getBatchStatistics(): unknown { return this.plugged.cloud?.getBatchStatistics() ?? null; }
  toggleDuplicateCheck(enabled: boolean): Promise<void> { return this.cloud((c) => c.toggleDuplicateCheck(enabled)); }
  setDuplicateCheckScope(scope: string): Promise<void> { return this.cloud((c) => c.setDuplicateCheckScope(scope)); }
  setDuplicateCheckWindow(days: number): Promise<void> { return this.cloud((c) => c.setDuplicateCheckWindow(days)); }
  releaseDuplicateUpload(path: string): void { this.plugged.cloud?.releaseDuplicateUpload(path); }
  dismissDuplicateAlert(id: string): void { this.plugged.cloud?.dismissDuplicateAlert(id); }
  dismissAllDuplicateAlerts(): void { this.plugged.cloud?.dismissAllDuplicateAlerts(); }
  enforceDuplicateScopeGuardrail(): Promise<void> { return this.cloud((c) => c.enforceDuplicateScopeGuardrail()); }
  refreshDuplicateCheckCache(): Promise<void> { return this.cloud((c) => c.refreshDuplicateCheckCache()); }
  resetDuplicateCheckRemoteCache(): Promise<void> { return this.cloud((c) => c.resetDuplicateCheckRemoteCache()); }
  canUpload(): boolean { return this.plugged.cloud?.canUpload() ?? false; }
  canChangeUploadCredential(): boolean { return this.plugged.cloud?.canChangeUploadCredential() ?? false; }

  toggleMirror(enabled: boolean): Promise<void> { return this.housekeeping((h) => h.toggleMirror(enabled)); }
  toggleReceiptOcr(enabled: boolean): Promise<void> { return this.housekeeping((h) => h.toggleReceiptOcr(enabled)); }
  setOcrProvider(provider: string): Promise<void> { return this.housekeeping((h) => h.setOcrProvider(provider)); }
  cancelOcrSelection(): void { this.plugged.housekeeping?.cancelOcrSelection(); }
  retryFailedOcr(): Promise<void> { return this.housekeeping((h) => h.retryFailedOcr()); }
  canUseOcr(): boolean { return this.plugged.housekeeping?.canUseOcr() ?? false; }
  chooseSaveDirectory(): Promise<void> { return this.housekeeping((h) => h.chooseSaveDirectory()); }
  openSaveDirectory(): Promise<void> { return this.housekeeping((h) => h.openSaveDirectory()); }
  revealPhoto(path: string): Promise<void> { return this.housekeeping((h) => h.revealPhoto(path)); }
  retryRecovery(): Promise<void> { return this.housekeeping((h) => h.retryRecovery()); }
  async cleanOldPhotos(dryRun: boolean): Promise<unknown> {
    return (await this.plugged.housekeeping?.cleanOldPhotos(dryRun)) ?? null;
  }

  private async cloud(run: (intents: CloudIntentPort) => Promise<unknown>): Promise<void> {
    if (this.plugged.cloud) await run(this.plugged.cloud);
  }

  private async housekeeping(run: (intents: HousekeepingIntentPort) => Promise<unknown>): Promise<void> {
    if (this.plugged.housekeeping) await run(this.plugged.housekeeping);
  }

  private shouldSample(): boolean {
    return (this.autoDetectEnabled || this.receiptFramingMode === "auto") && !this.manualCaptureTargeting;
  }

  private handleResize(): void {
    this.resolutionRun += 1;
    const phase = this.deps.coordinator.getState();
    if (phase === "capturing" || phase === "saving") return;
    this.loop.resetMotion();
    if (this.receiptFramingMode === "auto") this.deps.detector.resetMeasurement();
    this.deps.coordinator.invalidatePreview();
  }

  // Notice buttons run intents; the ones of other modules only when those are plugged in.
  private noticeActions(): Partial<Record<NoticeActionId, () => unknown>> {
    return {
      "retry-recovery": () => this.retryRecovery(),
      "retry-permission": () => this.retryPermission(),
      "rescan-devices": () => this.rescan(),
      "reconnect-camera": () => this.reconnect(),
      "switch-camera-device": () => this.switchToAvailableCamera(),
      "retry-save": () => this.requestManualCapture(),
      "choose-directory": () => this.chooseSaveDirectory(),
      "open-directory": () => this.openSaveDirectory(),
      "switch-to-today-batch": () => this.switchToTodayBatch(),
    };
  }
}
