// Doubles for the view tests: intents that record every call, animation frames run by hand.
import type { AnimationFrames } from '../../src/camera/fresh_frame';
import type { ShellIntents } from '../../src/views/shell';

export type IntentCall = [name: string, args: unknown[]];

/**
 * A stand-in for the main controller: every intent is recorded; an answer can be given per
 * name. Unanswered intents resolve to undefined, the `update*` ones to true (accepted).
 */
export function recording_intents(answers: Partial<Record<keyof ShellIntents, (...args: never[]) => unknown>> = {}) {
  const calls: IntentCall[] = [];
  const intents = new Proxy({} as ShellIntents, {
    get(_target, name) {
      if (typeof name !== 'string' || name === 'then') return undefined;
      if (name === 'getBatchStatistics' && !answers.getBatchStatistics) return undefined;
      return (...args: unknown[]) => {
        calls.push([name, args]);
        const answer = (answers as Record<string, ((...a: unknown[]) => unknown) | undefined>)[name];
        if (answer) return answer(...args);
        return Promise.resolve(name.startsWith('update') ? true : undefined);
      };
    },
  });
  const named = (name: string) => calls.filter(([n]) => n === name).map(([, args]) => args);
  return { intents, calls, named };
}

export function manual_frames() {
  let next = 0;
  const pending = new Map<number, () => void>();
  const frames: AnimationFrames = {
    request(callback) {
      const id = ++next;
      pending.set(id, callback);
      return id;
    },
    cancel(handle) {
      pending.delete(handle as number);
    },
  };
  return {
    frames,
    get pending() { return pending.size; },
    flush() {
      const due = [...pending.values()];
      pending.clear();
      for (const callback of due) callback();
    },
  };
}

export const by_testid = (root: ParentNode, id: string) => root.querySelector<HTMLElement>(`[data-testid="${id}"]`);
export function testid(root: ParentNode, id: string): HTMLElement {
  const found = by_testid(root, id);
  if (!found) throw new Error(`no element with test id ${id}`);
  return found;
}
