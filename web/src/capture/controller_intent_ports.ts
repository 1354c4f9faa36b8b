// The intents that other modules implement and the controller only passes through: the views
// act on the controller alone, while the account, upload, batch, duplicate, recognition and
// housekeeping intents live in their own modules. Start-up builds them with the controller as
// their host and hands them over at construction; a missing group makes its intents do nothing.
export interface RealtimePrice {
  unitPricePoints: number;
  priceVersion: string;
}

export interface LoginAnswer {
  ok: boolean;
  message?: string;
}

/** Storing and removing the upload API key. */
export interface CredentialIntentPort {
  setUploadCredential(key: string): Promise<unknown>;
  deleteUploadCredential(rethrow?: boolean): Promise<unknown>;
}

/** Account, upload, remote batch and duplicate-check intents. */
export interface CloudIntentPort {
  loginWithCredential(key: string): Promise<LoginAnswer>;
  logout(): Promise<unknown>;
  refreshLoginProfile(): Promise<unknown>;
  openLoginPage(): Promise<unknown>;
  toggleUploadEnabled(enabled: boolean): Promise<unknown>;
  toggleAutoUploadSuspect(enabled: boolean): Promise<unknown>;
  toggleRealtimeUpload(enabled: boolean, confirm: (price: RealtimePrice) => boolean | Promise<boolean>): Promise<unknown>;
  resetRealtimeUpload(): void;
  updateUploadBaseUrl(url: string): Promise<boolean>;
  confirmUploadPhoto(path: string): void;
  ignoreUploadPhoto(path: string): void;
  retryUploadPhoto(path: string): void;
  retryUploadPhotoNow(path: string): void;
  dismissUploadPauseAlert(): void;
  resumePausedUploads(): Promise<unknown>;
  settleRetiredUploadUnknowns(): Promise<unknown>;
  createRemoteBatch(name: string): Promise<unknown>;
  registerUploadedBatch(name: string): Promise<unknown>;
  syncRemoteBatches(): Promise<unknown>;
  refreshRemoteBatches(): Promise<unknown>;
  selectRemoteBatch(batchNo: string): Promise<unknown>;
  clearRemoteBatchFields(): Promise<unknown>;
  switchToTodayBatch(): Promise<unknown>;
  adoptTodayBatch(): Promise<unknown>;
  getBatchStatistics(): unknown;
  toggleDuplicateCheck(enabled: boolean): Promise<unknown>;
  setDuplicateCheckScope(scope: string): Promise<unknown>;
  setDuplicateCheckWindow(days: number): Promise<unknown>;
  releaseDuplicateUpload(path: string): unknown;
  dismissDuplicateAlert(id: string): unknown;
  dismissAllDuplicateAlerts(): unknown;
  enforceDuplicateScopeGuardrail(): Promise<unknown>;
  refreshDuplicateCheckCache(): Promise<unknown>;
  resetDuplicateCheckRemoteCache(): Promise<unknown>;
  canUpload(): boolean;
  canChangeUploadCredential(): boolean;
}

/** Recognition choice, mirroring, the save folder, revealing photos, clean-up and recovery. */
export interface HousekeepingIntentPort {
  toggleMirror(enabled: boolean): Promise<unknown>;
  toggleReceiptOcr(enabled: boolean): Promise<unknown>;
  setOcrProvider(provider: string): Promise<unknown>;
  cancelOcrSelection(): void;
  retryFailedOcr(): Promise<unknown>;
  canUseOcr(): boolean;
  chooseSaveDirectory(): Promise<unknown>;
  openSaveDirectory(): Promise<unknown>;
  revealPhoto(path: string): Promise<unknown>;
  retryRecovery(): Promise<unknown>;
  cleanOldPhotos(dryRun: boolean): Promise<unknown>;
  autoCleanInvalidRecoveryIssues(): Promise<unknown>;
}

export interface ControllerIntentPlugins {
  credentials?: CredentialIntentPort;
  cloud?: CloudIntentPort;
  housekeeping?: HousekeepingIntentPort;
}
