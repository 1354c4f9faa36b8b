import { describe, expect, it } from 'vitest';
import { ForwardPort } from '../../../src/startup/forward_port';

describe('ForwardPort', () => {
  it('names itself when called before the part it leads to is connected, then leads to that part', () => {
    const port = new ForwardPort<{ answer(): number }>('start-up run');
    expect(() => port.get()).toThrow('start-up run: called before it was connected');
    const target = { answer: () => 42 };
    port.connect(target);
    expect(port.get()).toBe(target);
    expect(port.get().answer()).toBe(42);
  });

  it('refuses a second connection instead of silently leading elsewhere', () => {
    const port = new ForwardPort<object>('main controller');
    const first = {};
    port.connect(first);
    expect(() => port.connect({})).toThrow('main controller: connected twice');
    expect(port.get()).toBe(first);
  });
});
