// Photo storage over FakeNative through the real invoker and facade, as the start-up wires it.
import { CommandInvoker } from '../../src/bridge/invoke_command';
import { create_native_facade } from '../../src/bridge/native_facade';
import { OperationIdSource } from '../../src/bridge/operation_ids';
import { DetailedLogging } from '../../src/diagnostics/detailed_logging';
import { RuntimeLogQueue } from '../../src/diagnostics/runtime_log_queue';
import { system_clock } from '../../src/platform/clock';
import type { NativeBridge } from '../../src/platform/native_bridge';
import type { StoredImage } from '../../src/receipts/photo_records';
import { PhotoStorage } from '../../src/receipts/photo_storage';
import { FakeNative } from './fake_native';
import { counting_ids } from './harness';

export const FOLDER = '/home/user/Pictures/TallMarsh';

export function storage_over(bridge: NativeBridge, folder: string | null = FOLDER,
  onSidecarCommitted?: (path: string, bytes: number) => void) {
  const log = new RuntimeLogQueue(null, new DetailedLogging(), system_clock);
  const invoker = new CommandInvoker(bridge, new OperationIdSource('stamp'), log, system_clock);
  const ids = counting_ids();
  const facade = create_native_facade(invoker, ids);
  let saveDirectory = folder;
  const storage = new PhotoStorage({
    commands: facade, ids, clock: system_clock,
    getSaveDirectory: () => saveDirectory,
    persistSaveDirectory: async (chosen) => { saveDirectory = chosen; },
    ...(onSidecarCommitted ? { onSidecarCommitted } : {}),
  });
  return {
    facade, storage, saveDirectory: () => saveDirectory,
    setSaveDirectory: (next: string | null) => { saveDirectory = next; },
  };
}

export function fake_storage(folder: string = FOLDER) {
  const native = new FakeNative();
  native.allowed.add(folder);
  native.folders.add(folder);
  return { native, ...storage_over(native, folder) };
}

export function jpeg(bytes: number[] = [0xff, 0xd8, 0xff, 0xd9], width = 40, height = 60): StoredImage {
  return { bytes: new Uint8Array(bytes), mimeType: 'image/jpeg', width, height };
}

export const WHOLE_FRAME = { bounds: { x: 0, y: 0, width: 1, height: 1 }, confidence: 0, approximate: true };
export const CROP = { bounds: { x: 0.1, y: 0.1, width: 0.5, height: 0.7 }, confidence: 0.9 };
export const RECOGNISED = { text: '統一發票 AB-12345678 113年01-02月 2024-01-15 總計 100 元', confidence: 0.9,
  provider: 'windows-media-ocr', elapsedMs: 40 };
