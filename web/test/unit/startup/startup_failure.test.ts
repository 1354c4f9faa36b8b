import { describe, expect, it } from 'vitest';
import { make_app_error, type ErrorCode } from '../../../src/bridge/app_error';
import { startup_failure_notice } from '../../../src/startup/startup_failure';

const retry = { actionId: 'retry-recovery', label: '重試復原' };
const choose = { actionId: 'choose-directory', label: '重新選擇資料夾' };
const FULL = '此儲存資料夾已達 10,000 筆收據上限，原有照片與收據資料已保留。請重新選擇儲存資料夾，新收據將存入新的資料夾。';

describe('startup_failure_notice', () => {
  const cases: Array<[ErrorCode, boolean, string | null, object[]]> = [
    ['STORAGE_UNAVAILABLE', true, null, []],
    ['STORAGE_OWNER_CHANGED', false, null, []],
    ['STARTUP_TIMEOUT', true, '復原收據資料等候逾時，請查看日誌後重試。', [retry, choose]],
    ['RUNTIME_UNAVAILABLE', true, '應用程式功能無法確認，原有儲存位置未變更。請重試或確認應用程式版本。', [retry]],
    ['RUNTIME_INCOMPATIBLE', true, '應用程式功能無法確認，原有儲存位置未變更。請重試或確認應用程式版本。', [retry]],
    ['CONFIG_READ_FAILED', true, '設定無法讀取，原始設定已保留。請確認存取權限與設定檔格式後重試。', [retry]],
    ['DIRECTORY_GRANTS_UNAVAILABLE', true, '資料夾授權無法讀取或保存，原始資料已保留。請確認存取權限後重試復原。', [retry]],
    ['METADATA_CORRUPT', true, '收據復原尚未完成，原有照片與設定已保留。請重試或重新選擇資料夾。', [retry, choose]],
    ['METADATA_CORRUPT', false, '收據復原尚未完成，原有照片與設定已保留。請重試或重新選擇資料夾。', [retry]],
    ['RECEIPT_LIMIT_REACHED', true, FULL, [choose, retry]],
    ['RECEIPT_LIMIT_REACHED', false, FULL, [retry]],
  ];
  it.each(cases)('%s (picker %s)', (code, picker, message, actions) => {
    const notice = startup_failure_notice(make_app_error(code, '復原收據資料等候逾時，請查看日誌後重試。'), picker);
    if (message === null) {
      expect(notice).toEqual({ kind: 'recovery-failure' });
    } else {
      expect(notice).toEqual({ kind: 'warning', message, actions, dedupeKey: 'startup-recovery' });
    }
  });
});
