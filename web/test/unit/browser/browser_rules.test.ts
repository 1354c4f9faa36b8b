// The shared commit, scan and snapshot rule cases over fake-indexeddb (the Chromium page runs them
// over its real IndexedDB).
import { describe, expect, it } from 'vitest';
import { browser_world, Stores } from '../../support/browser_harness';
import { RuleCases } from '../../support/browser_rule_cases';

describe('the browser store rules', () => {
  it.each(RuleCases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    const world = browser_world();
    if (c.sidecars) await world.put(Stores.metadata, ...c.sidecars);
    expect(await c.run(world.tab(), world.get)).toEqual(c.expected);
  });
});
