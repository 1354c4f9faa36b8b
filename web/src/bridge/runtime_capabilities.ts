// What this installation can do. Before the handshake only the bridge's presence is known;
// the handshake asks the facade and accepts only an answer of the one protocol it knows.
import type { Clock } from '../platform/clock';
import { make_app_error, own_data } from './app_error';
import { with_timeout } from './with_timeout';

export type RuntimeKind = 'native' | 'browser';

export interface RuntimeCapabilities {
  readonly isDesktop: boolean;
  readonly verified: boolean;
  readonly filePersistence: 'filesystem' | 'indexeddb';
  readonly photoPreview: 'object-url';
  readonly chooseDirectory: boolean;
  readonly revealFile: boolean;
  readonly ocrProviders: 'native' | 'none';
  readonly uploadTransport: 'native-command' | 'none';
}

export interface CapabilitySource {
  getRuntimeCapabilities?: () => Promise<unknown>;
}

export const HANDSHAKE_TIMEOUT_MS = 4000;
export const RUNTIME_UNAVAILABLE_MESSAGE = '無法確認應用程式功能，原有儲存位置未變更。請重試。';
export const RUNTIME_INCOMPATIBLE_MESSAGE = '應用程式功能版本不相容，原有儲存位置未變更。';

export function initial_capabilities(bridgePresent: boolean): RuntimeCapabilities {
  return {
    isDesktop: bridgePresent,
    verified: false,
    filePersistence: bridgePresent ? 'filesystem' : 'indexeddb',
    photoPreview: 'object-url',
    chooseDirectory: false,
    revealFile: false,
    ocrProviders: 'none',
    uploadTransport: 'none',
  };
}

export async function probe_runtime_capabilities(
  facade: CapabilitySource,
  clock: Clock,
  expectedKind?: RuntimeKind,
): Promise<RuntimeCapabilities> {
  const ask = facade.getRuntimeCapabilities;
  if (typeof ask !== 'function') throw make_app_error('RUNTIME_UNAVAILABLE', RUNTIME_UNAVAILABLE_MESSAGE);
  let answer: unknown;
  try {
    answer = await with_timeout(clock, Promise.resolve().then(() => ask.call(facade)), HANDSHAKE_TIMEOUT_MS,
      'RUNTIME_UNAVAILABLE', RUNTIME_UNAVAILABLE_MESSAGE);
  } catch {
    throw make_app_error('RUNTIME_UNAVAILABLE', RUNTIME_UNAVAILABLE_MESSAGE);
  }
  const kind = own_data(answer, 'kind');
  const chooseDirectory = own_data(answer, 'chooseDirectory');
  const revealFile = own_data(answer, 'revealFile');
  const ocrProviders = own_data(answer, 'ocrProviders');
  const uploadTransport = own_data(answer, 'uploadTransport');
  const compatible =
    typeof answer === 'object' && answer !== null &&
    own_data(answer, 'protocolVersion') === 1 &&
    (kind === 'native' || kind === 'browser') && (expectedKind === undefined || kind === expectedKind) &&
    typeof chooseDirectory === 'boolean' && typeof revealFile === 'boolean' &&
    (ocrProviders === 'native' || ocrProviders === 'none') &&
    (uploadTransport === 'native-command' || uploadTransport === 'none') &&
    (kind === 'native' ||
      (!chooseDirectory && !revealFile && ocrProviders === 'none' && uploadTransport === 'none'));
  if (!compatible) throw make_app_error('RUNTIME_INCOMPATIBLE', RUNTIME_INCOMPATIBLE_MESSAGE);
  return {
    isDesktop: kind === 'native',
    verified: true,
    filePersistence: kind === 'native' ? 'filesystem' : 'indexeddb',
    photoPreview: 'object-url',
    chooseDirectory,
    revealFile,
    ocrProviders,
    uploadTransport,
  };
}

/** The facade for these capabilities: native in the desktop application, else browser-only. */
export function select_command_facade<N, B>(capabilities: RuntimeCapabilities, facades: {
  native: () => N;
  browser: () => B;
}): N | B {
  return capabilities.isDesktop ? facades.native() : facades.browser();
}

/** Recognition is available when the runtime runs it and offers an engine other than "none". */
export function ocr_available(capabilities: Pick<RuntimeCapabilities, 'ocrProviders'>, providers: readonly string[]): boolean {
  return capabilities.ocrProviders === 'native' && providers.some((provider) => provider !== 'none');
}
