// The same bridge interface as FakeNative, over the headless host kestrova-ipc-shell: one JSON
// line per call, answers by id in completion order. Each instance runs in a private profile.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

export function ipc_shell_path(): string {
  const shell = process.env['KESTROVA_IPC_SHELL'];
  if (!shell) throw new Error('KESTROVA_IPC_SHELL names the headless host');
  return shell;
}

type Pending = { resolve(value: unknown): void; reject(error: unknown): void; bytes: boolean };

// The answer of a byte command comes back as a Uint8Array, as the desktop bridge hands it to
// the page; every other answer is the JSON it is.
const byteAnswers = new Set(['read_photo_bytes']);

function revive(value: unknown): unknown {
  if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
    const keys = Object.keys(value);
    const tagged = (value as { $bytes?: unknown }).$bytes;
    if (keys.length === 1 && typeof tagged === 'string') return new Uint8Array(Buffer.from(tagged, 'base64'));
  }
  return value;
}

function encode(value: unknown): unknown {
  if (value instanceof Uint8Array) return { $bytes: Buffer.from(value).toString('base64') };
  if (Array.isArray(value)) return value.map(encode);
  if (typeof value === 'object' && value !== null) {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, encode(item)]));
  }
  return value;
}

export class HostNative {
  readonly profile: string;
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly pending = new Map<number, Pending>();
  private nextId = 0;
  private stderr = '';
  private readonly exited: Promise<number | null>;

  /** A host over a new private profile, or over `profile` that an earlier host left (a restart). */
  constructor(shell = ipc_shell_path(), profile?: string) {
    this.profile = profile ?? mkdtempSync(path.join(tmpdir(), 'kestrova-host-'));
    const env = {
      PATH: process.env['PATH'] ?? '/usr/bin:/bin',
      HOME: path.join(this.profile, 'home'),
      XDG_DATA_HOME: path.join(this.profile, 'data'),
      XDG_STATE_HOME: path.join(this.profile, 'state'),
      XDG_CONFIG_HOME: path.join(this.profile, 'config'),
      XDG_CACHE_HOME: path.join(this.profile, 'cache'),
      XDG_RUNTIME_DIR: path.join(this.profile, 'run'),
    };
    this.child = spawn(shell, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (chunk: Buffer) => { this.stderr += chunk.toString(); });
    const lines = createInterface({ input: this.child.stdout });
    lines.on('line', (line) => this.receive(line));
    this.exited = new Promise((resolve) => this.child.on('exit', (code) => {
      for (const waiting of this.pending.values()) waiting.reject(new Error(`host exited: ${this.stderr.slice(-500)}`));
      this.pending.clear();
      resolve(code);
    }));
  }

  invoke = (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    const id = ++this.nextId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, bytes: byteAnswers.has(cmd) });
      this.child.stdin.write(JSON.stringify({ id, cmd, args: encode(args) }) + '\n');
    });
  };

  /** Ends input (an exit request) and waits for the host to finish. */
  async close(): Promise<number | null> {
    this.child.stdin.end();
    const code = await this.exited;
    rmSync(this.profile, { recursive: true, force: true });
    return code;
  }

  /** Kills the host at once (a crash): its profile stays for the next host. */
  async kill(): Promise<void> {
    this.child.kill('SIGKILL');
    await this.exited;
  }

  private receive(line: string): void {
    let answer: { id?: unknown; ok?: unknown; error?: unknown };
    try {
      answer = JSON.parse(line) as typeof answer;
    } catch {
      return;
    }
    const waiting = typeof answer.id === 'number' ? this.pending.get(answer.id) : undefined;
    if (!waiting) return;
    this.pending.delete(answer.id as number);
    if (!('ok' in answer)) waiting.reject(answer.error);
    else waiting.resolve(waiting.bytes ? revive(answer.ok) : answer.ok);
  }
}
