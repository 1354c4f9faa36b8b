// One named start-up stage: its label shown while it runs, a time limit, and "startup" events.
import { error_code_of, to_app_error } from '../bridge/app_error';
import { with_timeout } from '../bridge/with_timeout';
import type { RuntimeLogQueue } from '../diagnostics/runtime_log_queue';
import type { Clock } from '../platform/clock';

export interface StartupStageSpec {
  readonly name: string;
  readonly label: string;
  readonly limitMs: number;
}

export const StartupStages = {
  runtime: { name: 'runtime', label: '確認執行環境', limitMs: 5000 },
  settings: { name: 'settings', label: '載入設定', limitMs: 15000 },
  credential: { name: 'credential', label: '讀取憑證', limitMs: 10000 },
  credentialState: { name: 'credential_state', label: '更新登入狀態', limitMs: 15000 },
  todayBatch: { name: 'today_batch', label: '切換今日批次', limitMs: 20000 },
  providers: { name: 'providers', label: '查詢辨識引擎', limitMs: 15000 },
  directory: { name: 'directory', label: '確認儲存資料夾', limitMs: 15000 },
  recovery: { name: 'recovery', label: '復原收據資料', limitMs: 60000 },
  processingRestore: { name: 'processing_restore', label: '復原辨識工作', limitMs: 60000 },
  uploadRestore: { name: 'upload_restore', label: '復原上傳工作', limitMs: 60000 },
  processingResume: { name: 'processing_resume', label: '啟用辨識佇列', limitMs: 15000 },
  uploadResume: { name: 'upload_resume', label: '啟用上傳佇列', limitMs: 15000 },
  applyDirectory: { name: 'apply_directory', label: '更新儲存資料夾', limitMs: 15000 },
} as const satisfies Record<string, StartupStageSpec>;

export type StartupStageName = (typeof StartupStages)[keyof typeof StartupStages]['name'];

/** One limit for every stage at once (a test option). */
export function with_stage_limit(stage: StartupStageSpec, limitMs: number | undefined): StartupStageSpec {
  return limitMs === undefined ? stage : { ...stage, limitMs };
}

export async function run_startup_stage<T>(
  stage: StartupStageSpec,
  work: () => Promise<T>,
  deps: { log: Pick<RuntimeLogQueue, 'record'>; clock: Clock; showLabel: (label: string) => void },
): Promise<T> {
  const label = stage.label || '準備應用程式';
  deps.showLabel(label);
  deps.log.record({ event: 'startup', phase: 'start', stage: stage.name });
  const started = deps.clock.monotonic();
  try {
    const result = await with_timeout(deps.clock, Promise.resolve().then(work), stage.limitMs, 'STARTUP_TIMEOUT',
      `${stage.label || '啟動步驟'}等候逾時，請查看日誌後重試。`);
    deps.log.record({ event: 'startup', phase: 'success', stage: stage.name, durationMs: deps.clock.monotonic() - started });
    return result;
  } catch (error) {
    const failure = to_app_error(error);
    deps.log.record({
      event: 'startup', phase: failure.code === 'STARTUP_TIMEOUT' ? 'timeout' : 'failure', stage: stage.name,
      durationMs: deps.clock.monotonic() - started, errorCode: error_code_of(failure) ?? 'UNKNOWN',
    });
    throw failure;
  }
}
