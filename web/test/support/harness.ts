// Wires the bridge pieces the way the start-up does, over a scripted bridge.
import { CommandInvoker } from '../../src/bridge/invoke_command';
import { create_native_facade } from '../../src/bridge/native_facade';
import { OperationIdSource } from '../../src/bridge/operation_ids';
import { DetailedLogging } from '../../src/diagnostics/detailed_logging';
import type { RuntimeLogEvent } from '../../src/diagnostics/runtime_log_event';
import { RuntimeLogQueue } from '../../src/diagnostics/runtime_log_queue';
import { system_clock } from '../../src/platform/clock';
import type { IdSource } from '../../src/platform/ids';
import { ScriptedBridge } from './scripted_bridge';

export function counting_ids(): IdSource {
  let n = 0;
  return { randomUuid: () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`, random: () => 0.5 };
}

export function bridge_harness() {
  const bridge = new ScriptedBridge();
  const sent: RuntimeLogEvent[][] = [];
  bridge.answers.set('runtime_log', (args) => {
    sent.push(args['events'] as RuntimeLogEvent[]);
    return null;
  });
  const detailed = new DetailedLogging();
  const log = new RuntimeLogQueue((events) => bridge.invoke('runtime_log', { events }), detailed, system_clock);
  const invoker = new CommandInvoker(bridge, new OperationIdSource('stamp-abc'), log, system_clock);
  const facade = create_native_facade(invoker, counting_ids());
  const logged = () => sent.flat();
  return { bridge, detailed, log, invoker, facade, logged };
}
