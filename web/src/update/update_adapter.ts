// The thin port between the update controller and the desktop shell's updater plug-in: the
// back end says whether updates are configured, the plug-in checks, downloads (reporting
// progress on an ordered channel of the bridge), installs and frees its resources.
import type { NativeBridge } from '../platform/native_bridge';

export interface UpdateInfo { version: string; supported: boolean; configured: boolean }

export interface UpdateRelease {
  readonly version: string;
  readonly body: string;
  download(onProgress: (received: number, total: number | null) => void): Promise<void>;
  install(): Promise<void>;
  close(): Promise<void>;
}

export interface UpdatePort {
  info(): Promise<UpdateInfo>;
  check(): Promise<UpdateRelease | null>;
}

export const UPDATE_CHECK_TIMEOUT_MS = 15000;
export const UPDATE_DOWNLOAD_TIMEOUT_MS = 1800000;

interface UpdaterAdapterDeps {
  /** The facade's `getAppUpdateInfo`, when it has one. */
  getAppUpdateInfo?: () => Promise<unknown>;
  bridge: Pick<NativeBridge, 'invoke' | 'channel'> | null;
}

const field = (value: unknown, key: string): unknown =>
  typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[key] : undefined;

function resource_id(value: unknown, what: string): number {
  if (typeof value === 'number' && Number.isSafeInteger(value) && value >= 0) return value;
  throw new Error(`${what}: the updater answered no resource id`);
}

export class UpdaterAdapter implements UpdatePort {
  constructor(private readonly deps: UpdaterAdapterDeps) {}

  async info(): Promise<UpdateInfo> {
    if (!this.deps.getAppUpdateInfo) return { version: '', supported: false, configured: false };
    const answer = await this.deps.getAppUpdateInfo();
    const version = field(answer, 'version');
    return {
      version: typeof version === 'string' ? version : '',
      supported: field(answer, 'supported') === true,
      configured: field(answer, 'configured') === true,
    };
  }

  async check(): Promise<UpdateRelease | null> {
    const bridge = this.bridge();
    const answer = await bridge.invoke('plugin:updater|check', { timeout: UPDATE_CHECK_TIMEOUT_MS });
    if (answer === null || answer === undefined) return null;
    const rid = resource_id(field(answer, 'rid'), 'check');
    const version = field(answer, 'version');
    const body = field(answer, 'body');
    return new PluginRelease(bridge, rid, typeof version === 'string' ? version : '', typeof body === 'string' ? body : '');
  }

  private bridge(): Pick<NativeBridge, 'invoke' | 'channel'> {
    if (!this.deps.bridge) throw new Error('no desktop bridge');
    return this.deps.bridge;
  }
}

class PluginRelease implements UpdateRelease {
  private bytesRid: number | null = null;

  constructor(
    private readonly bridge: Pick<NativeBridge, 'invoke' | 'channel'>,
    private readonly rid: number,
    readonly version: string,
    readonly body: string,
  ) {}

  async download(onProgress: (received: number, total: number | null) => void): Promise<void> {
    if (!this.bridge.channel) throw new Error('the bridge has no channels');
    let received = 0;
    let total: number | null = null;
    const onEvent = this.bridge.channel((message) => {
      const event = field(message, 'event');
      const data = field(message, 'data');
      if (event === 'Started') {
        const length = field(data, 'contentLength');
        total = typeof length === 'number' && Number.isFinite(length) && length >= 0 ? length : null;
      } else if (event === 'Progress') {
        const chunk = field(data, 'chunkLength');
        if (typeof chunk === 'number' && Number.isFinite(chunk) && chunk > 0) received += chunk;
      }
      onProgress(received, total);
    });
    const answer = await this.bridge.invoke('plugin:updater|download',
      { onEvent, rid: this.rid, timeout: UPDATE_DOWNLOAD_TIMEOUT_MS });
    await this.free_bytes();
    this.bytesRid = resource_id(answer, 'download');
  }

  async install(): Promise<void> {
    if (this.bytesRid === null) throw new Error('nothing downloaded');
    await this.bridge.invoke('plugin:updater|install',
      { updateRid: this.rid, bytesRid: this.bytesRid, restartAfterInstall: true });
  }

  async close(): Promise<void> {
    try {
      await this.free_bytes();
    } finally {
      await this.bridge.invoke('plugin:resources|close', { rid: this.rid });
    }
  }

  private async free_bytes(): Promise<void> {
    const bytes = this.bytesRid;
    this.bytesRid = null;
    if (bytes !== null) await this.bridge.invoke('plugin:resources|close', { rid: bytes });
  }
}
