// The branches of the interface's one observable state, their initial values and the copier
// of each: readers always get copies, never the stored values.
import { clone_settings, default_settings, type AppSettings } from '../settings/app_settings';
import type { Notice } from './notice';

export type StartupStatus = 'idle' | 'loading' | 'ready' | 'failed' | 'disposed';
export interface StartupState {
  status: StartupStatus;
  errorCode: string | null;
  recovery: ({ incomplete: number } & Record<string, unknown>) | null;
  issues?: unknown[];
}
export type PermissionState = 'unknown' | 'requesting' | 'granted' | 'denied' | 'restricted';
export type CameraConnection = 'idle' | 'enumerating' | 'connecting' | 'connected' | 'disconnected' | 'no-device' | 'error';
export interface CameraDevice { deviceId: string; label: string; [key: string]: unknown }
export type DetectionStateName = 'disabled' | 'waiting' | 'sampling' | 'stable' | 'waiting-for-change' | 'cooldown';
export type CaptureStateName = 'idle' | 'capturing' | 'saving';
export interface DuplicateAlert {
  id: string; receiptPath: string; fileName: string; invoiceNumber: string; kind: 'local' | 'remote';
  matchedPath: string | null; matchedFileName: string | null; matchedBatchNo: string | null; createdAt: number;
}

export interface AppState {
  ocrSelectionPending: boolean;
  startup: StartupState;
  ocrBacklog: { pending: number; running: number; failed: number };
  permission: PermissionState;
  camera: { connection: CameraConnection; devices: CameraDevice[]; selectedDeviceId: string | null };
  detection: { state: DetectionStateName; enabled: boolean; metrics: unknown; liveMetrics?: unknown };
  receiptDetection: unknown;
  capture: { state: CaptureStateName; lastResult: unknown; lastError: unknown };
  recentPhotos: unknown[];
  settings: AppSettings;
  notice: Notice | null;
  duplicateAlerts: DuplicateAlert[];
  realtimeUpload: unknown;
  uploadPauseAlert: number | null;
  duplicateHighlight: { receiptPath: string; nonce: number } | null;
  auth: { status: 'logged-in' | 'logged-out'; displayName: string | null };
}

export type BranchName = keyof AppState;

export function initial_app_state(settings?: AppSettings): AppState {
  return {
    ocrSelectionPending: false,
    startup: { status: 'idle', errorCode: null, recovery: null },
    ocrBacklog: { pending: 0, running: 0, failed: 0 },
    permission: 'unknown',
    camera: { connection: 'idle', devices: [], selectedDeviceId: null },
    detection: { state: 'disabled', enabled: false, metrics: null },
    receiptDetection: null,
    capture: { state: 'idle', lastResult: null, lastError: null },
    recentPhotos: [],
    settings: settings ? clone_settings(settings) : default_settings(),
    notice: null,
    duplicateAlerts: [],
    realtimeUpload: null,
    uploadPauseAlert: null,
    duplicateHighlight: null,
    auth: { status: 'logged-out', displayName: null },
  };
}

function deep<T>(value: T): T {
  return value === null || typeof value !== 'object' ? value : structuredClone(value);
}

// A capture error may hold a platform exception that cannot be cloned: keep what matters.
function copy_capture_error(error: unknown): unknown {
  try {
    return deep(error);
  } catch {
    const record = error as { code?: unknown; message?: unknown };
    return { code: record.code, message: record.message };
  }
}

export const BranchCopiers: { [K in BranchName]: (value: AppState[K]) => AppState[K] } = {
  ocrSelectionPending: (v) => v,
  startup: (v) => deep(v),
  ocrBacklog: (v) => ({ ...v }),
  permission: (v) => v,
  camera: (v) => ({ ...v, devices: v.devices.map((device) => ({ ...device })) }),
  detection: (v) => deep(v),
  receiptDetection: (v) => deep(v),
  capture: (v) => ({ state: v.state, lastResult: deep(v.lastResult), lastError: copy_capture_error(v.lastError) }),
  recentPhotos: (v) => v.map((photo) => deep(photo)),
  settings: (v) => clone_settings(v),
  notice: (v) => (v ? { ...v, actions: v.actions.map((action) => ({ ...action })) } : null),
  duplicateAlerts: (v) => v.map((alert) => ({ ...alert })),
  realtimeUpload: (v) => deep(v),
  uploadPauseAlert: (v) => v,
  duplicateHighlight: (v) => (v ? { ...v } : null),
  auth: (v) => ({ ...v }),
};

export function copy_branch<K extends BranchName>(name: K, value: AppState[K]): AppState[K] {
  return BranchCopiers[name](value);
}

export function copy_state(state: AppState): AppState {
  const out = {} as Record<BranchName, unknown>;
  for (const name of Object.keys(state) as BranchName[]) out[name] = copy_branch(name, state[name] as never);
  return out as unknown as AppState;
}
