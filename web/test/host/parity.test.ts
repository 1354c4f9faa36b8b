import { afterEach, describe, expect, it } from 'vitest';
import { FakeNative } from '../support/fake_native';
import { HostNative } from '../support/host_native';
import { ParityTable, type Outcome, type ParityCase } from '../support/parity_table';

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

async function outcome_of(call: Promise<unknown>): Promise<Outcome> {
  try {
    return { kind: 'ok', value: await call };
  } catch (error) {
    return typeof error === 'string' ? { kind: 'refusal', text: error } : { kind: 'error', value: error };
  }
}

async function run(invoke: Invoke, parity: ParityCase): Promise<unknown[]> {
  const earlier: Outcome[] = [];
  const shaped: unknown[] = [];
  for (const step of parity.steps) {
    const args = typeof step.args === 'function' ? step.args(earlier) : step.args ?? {};
    const outcome = await outcome_of(invoke(step.cmd, args));
    shaped.push(step.shape ? step.shape(outcome, earlier) : outcome);
    earlier.push(outcome);
  }
  return shaped;
}

const notYetProvided = { kind: 'error', value: { code: 'UNKNOWN', message: '此功能尚未提供' } };
// Without a Secret Service on the host's session bus the credential rows cannot run.
const noCredentialStore = 'CREDENTIAL_UNAVAILABLE';
const hosts: HostNative[] = [];
afterEach(async () => {
  for (const host of hosts.splice(0)) expect(await host.close()).toBe(0);
});

describe('FakeNative answers as the real commands do', () => {
  it.each(ParityTable.map((c) => [c.name, c] as const))('%s', async (_name, parity) => {
    const host = new HostNative();
    hosts.push(host);
    if (parity.pendingNatively) {
      const probe = await outcome_of(host.invoke(parity.pendingNatively, {}));
      if (JSON.stringify(probe) === JSON.stringify(notYetProvided)) return;
      if (probe.kind === 'error' && (probe.value as { code?: string }).code === noCredentialStore) return;
    }
    const real = await run(host.invoke, parity);
    const fake = await run(new FakeNative().invoke, parity);
    expect(fake).toEqual(real);
  });
});
