// What a failed start-up tells the user: storage failures go through the recovery notice (which
// may offer the folder picker); everything else becomes the "startup-recovery" warning whose
// text and actions depend on the code, so a settings or grants failure never offers a new folder.
import type { AppError, ErrorCode } from '../bridge/app_error';
import { RECEIPT_LIMIT_TEXT, type NoticeAction } from '../state/error_copy';

export type StartupFailureNotice =
  | { kind: 'recovery-failure' }
  | { kind: 'warning'; message: string; actions: NoticeAction[]; dedupeKey: 'startup-recovery' };

const storageCodes: ReadonlySet<ErrorCode> = new Set<ErrorCode>([
  'STORAGE_UNAVAILABLE', 'STORAGE_ABORTED', 'STORAGE_QUOTA_EXCEEDED', 'STORAGE_OWNER_CHANGED',
]);

const runtimeMessage = '應用程式功能無法確認，原有儲存位置未變更。請重試或確認應用程式版本。';

const messages: Partial<Record<ErrorCode, string>> = {
  RUNTIME_UNAVAILABLE: runtimeMessage,
  RUNTIME_INCOMPATIBLE: runtimeMessage,
  CONFIG_READ_FAILED: '設定無法讀取，原始設定已保留。請確認存取權限與設定檔格式後重試。',
  DIRECTORY_GRANTS_UNAVAILABLE: '資料夾授權無法讀取或保存，原始資料已保留。請確認存取權限後重試復原。',
  RECEIPT_LIMIT_REACHED: RECEIPT_LIMIT_TEXT,
};

const defaultMessage = '收據復原尚未完成，原有照片與設定已保留。請重試或重新選擇資料夾。';

// Codes whose cure is never another folder.
const noFolderChoice: ReadonlySet<ErrorCode> = new Set<ErrorCode>([
  'CONFIG_READ_FAILED', 'DIRECTORY_GRANTS_UNAVAILABLE', 'RUNTIME_UNAVAILABLE', 'RUNTIME_INCOMPATIBLE',
]);

export function startup_failure_notice(error: AppError, pickerAvailable: boolean): StartupFailureNotice {
  if (storageCodes.has(error.code)) return { kind: 'recovery-failure' };
  const message = error.code === 'STARTUP_TIMEOUT' ? error.message : messages[error.code] ?? defaultMessage;
  const actions: NoticeAction[] = [{ actionId: 'retry-recovery', label: '重試復原' }];
  if (pickerAvailable && !noFolderChoice.has(error.code)) {
    const choose: NoticeAction = { actionId: 'choose-directory', label: '重新選擇資料夾' };
    // A full folder is cured by another folder, not by a retry: that choice comes first.
    if (error.code === 'RECEIPT_LIMIT_REACHED') actions.unshift(choose); else actions.push(choose);
  }
  return { kind: 'warning', message, actions, dedupeKey: 'startup-recovery' };
}
