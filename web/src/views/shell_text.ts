// The interface's vocabulary: the texts that state values are shown as, and the tones of the
// status dots and badges.
import { AppIdentity } from '../settings/app_identity';
import type { CameraConnection, DetectionStateName, PermissionState } from '../state/app_state';

export type Tone = 'ok' | 'warn' | 'err' | 'muted';

export const UiText = {
  appTitle: AppIdentity.chineseName,
  subtitle: '智慧單據識別 · 畫面穩定後自動拍照存檔',
  permission: {
    unknown: '未請求', requesting: '請求中', granted: '已授予', denied: '權限遭拒', restricted: '權限受限',
  } satisfies Record<PermissionState, string>,
  connection: {
    idle: '未連線', enumerating: '掃描裝置中', connecting: '連線中', connected: '已連線', disconnected: '已中斷連線',
    'no-device': '無攝影機', error: '連線錯誤',
  } satisfies Record<CameraConnection, string>,
  detection: {
    disabled: '已關閉', waiting: '等待畫面', sampling: '偵測中', stable: '畫面穩定', 'waiting-for-change': '等待變化',
    cooldown: '拍照冷卻',
  } satisfies Record<DetectionStateName, string>,
  upload: {
    retry_wait: '等待重試', paused: '已暫停', outcome_unknown: '上傳結果不明', pending: '排隊中', uploading: '上傳中',
    uploaded: '已上傳', failed: '上傳失敗', awaiting_confirmation: '待確認', ignored: '已忽略', duplicate_held: '重複已攔截',
  },
} as const;

export const PermissionTones: Record<PermissionState, Tone> = {
  granted: 'ok', requesting: 'warn', denied: 'err', restricted: 'err', unknown: 'muted',
};

export const ConnectionTones: Record<CameraConnection, Tone> = {
  connected: 'ok', connecting: 'warn', enumerating: 'warn', disconnected: 'err', 'no-device': 'err', error: 'err',
  idle: 'muted',
};

export const DetectionTones: Record<DetectionStateName, Tone> = {
  stable: 'ok', sampling: 'warn', waiting: 'warn', cooldown: 'warn', 'waiting-for-change': 'warn', disabled: 'muted',
};
