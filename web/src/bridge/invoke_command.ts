// Every native command call of the interface passes here: it carries a diagnostic operation
// id, is watched against its reply budget, is reported as "ipc" events and fails only with an
// AppError. `runtime_log` and `runtime_heartbeat` go through `invoke_unwatched` so that the
// diagnostic channel never logs itself.
import type { Clock } from '../platform/clock';
import type { NativeBridge } from '../platform/native_bridge';
import type { RuntimeLogQueue } from '../diagnostics/runtime_log_queue';
import { error_code_of, to_app_error } from './app_error';
import type { OperationIdSource } from './operation_ids';
import { command_reply_budget } from './reply_budget';

export type CommandArgs = Record<string, unknown>;

export function command_failure_message(command: string): string {
  return `執行系統指令 ${command} 失敗`;
}

export class CommandInvoker {
  constructor(
    private readonly bridge: NativeBridge | null,
    private readonly ids: OperationIdSource,
    private readonly log: RuntimeLogQueue,
    private readonly clock: Clock,
  ) {}

  /** The command's value, or an AppError. */
  async invoke_command(command: string, args: CommandArgs = {}): Promise<unknown> {
    try {
      return await this.invoke_watched(command, args);
    } catch (error) {
      throw to_app_error(error, command_failure_message(command));
    }
  }

  /** Like `invoke_command` but rejects with the back end's own rejection value. */
  async invoke_watched(command: string, args: CommandArgs = {}): Promise<unknown> {
    if (!this.bridge) return this.invoke_unwatched(command, args);
    const operationId = this.ids.next();
    const budget = command_reply_budget(command);
    this.log.record({ event: 'ipc', phase: 'start', stage: command, operationId, detail: true });
    const started = this.clock.monotonic();
    let stalled = false;
    const stallTimer = budget === null ? null : this.clock.setTimeout(() => {
      stalled = true;
      this.log.record({
        event: 'ipc', phase: 'stalled', stage: command, operationId, reason: 'awaiting_reply',
        metrics: { elapsedMs: this.clock.monotonic() - started },
      });
    }, budget.stallMs);
    try {
      const value = await this.bridge.invoke(command, { ...args, diagnosticOperationId: operationId });
      const durationMs = this.clock.monotonic() - started;
      const slow = budget !== null && durationMs >= budget.slowMs;
      const phase = stalled ? 'recovered' : slow ? 'slow' : 'success';
      this.log.record({
        event: 'ipc', phase, stage: command, operationId, durationMs,
        ...(phase === 'success' ? { detail: true } : {}),
        ...(stalled ? { reason: 'reply_received' } : {}),
      });
      return value;
    } catch (error) {
      this.log.record({
        event: 'ipc', phase: 'failure', stage: command, operationId,
        errorCode: error_code_of(error) ?? 'UNKNOWN', durationMs: this.clock.monotonic() - started,
      });
      throw error;
    } finally {
      this.clock.clearTimeout(stallTimer);
    }
  }

  /** The bridge's invoke as it is: no id, no watch, no error mapping. */
  invoke_unwatched(command: string, args: CommandArgs = {}): Promise<unknown> {
    if (!this.bridge) return Promise.reject(new Error(command_failure_message(command)));
    try {
      return this.bridge.invoke(command, args);
    } catch (error) {
      return Promise.reject(error);
    }
  }
}
