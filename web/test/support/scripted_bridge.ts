// A bridge whose answers the test decides call by call, with a log of what it was sent.
import type { NativeBridge } from '../../src/platform/native_bridge';

export interface SentCall {
  cmd: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export class ScriptedBridge implements NativeBridge {
  readonly calls: SentCall[] = [];
  /** Answers given at once by command name; a function answers from the arguments. */
  readonly answers = new Map<string, (args: Record<string, unknown>) => unknown>();

  readonly invoke = (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> =>
    new Promise((resolve, reject) => {
      this.calls.push({ cmd, args, resolve, reject });
      const answer = this.answers.get(cmd);
      if (!answer) return;
      try {
        const value = answer(args);
        if (value instanceof Promise) value.then(resolve, reject); else resolve(value);
      } catch (error) {
        reject(error);
      }
    });

  named(cmd: string): SentCall[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }
}
