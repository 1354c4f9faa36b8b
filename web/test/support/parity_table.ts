// One table of calls that runs against FakeNative and against the real commands (HostNative),
// so the fake cannot drift from the back end. Each case is a short sequence of calls; a step's
// arguments may use the answers of earlier steps. Outcomes are compared after `shape`.

export type Outcome =
  | { kind: 'ok'; value: unknown }
  | { kind: 'error'; value: unknown }
  | { kind: 'refusal'; text: string };

export interface ParityStep {
  cmd: string;
  args?: Record<string, unknown> | ((earlier: Outcome[]) => Record<string, unknown>);
  /** Reduces an outcome to what must agree (for example a random id to its form). */
  shape?: (outcome: Outcome, earlier: Outcome[]) => unknown;
}

export interface ParityCase {
  name: string;
  steps: ParityStep[];
  /** Skipped while the back end still answers "not yet provided" for this command. */
  pendingNatively?: string;
}

const uuidV4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const writeIdForm = (outcome: Outcome) =>
  outcome.kind === 'ok' && typeof outcome.value === 'string' && uuidV4.test(outcome.value) ? 'a write id' : outcome;
const refusalKind = (outcome: Outcome) =>
  outcome.kind === 'refusal' && outcome.text.startsWith('invalid args `token`') ? 'a token refusal' : outcome;
const okValue = (outcome: Outcome | undefined) => (outcome?.kind === 'ok' ? outcome.value : undefined);
const event = { event: 'ui_error', phase: 'failure', errorCode: 'UNKNOWN' };
const folderForm = (outcome: Outcome) => (outcome.kind === 'ok' && typeof outcome.value === 'string' ? 'a folder' : outcome);
// A saved photo's answer with the profile's own folder written as "<folder>".
const inFolder = (outcome: Outcome, earlier: Outcome[]) => {
  const folder = okValue(earlier[0]);
  if (outcome.kind !== 'ok' || typeof folder !== 'string') return outcome;
  return JSON.parse(JSON.stringify(outcome.value).split(folder).join('<folder>')) as unknown;
};
const photoIn = (earlier: Outcome[], name: string) => `${String(okValue(earlier[0]))}/${name}`;
const snapshotForm = (outcome: Outcome) =>
  outcome.kind === 'ok' && typeof outcome.value === 'string' && outcome.value.startsWith('/') ? 'a snapshot path' : outcome;
function sidecarNaming(snapshotPath: unknown, metadataVersion = 1): string {
  const upload = { status: 'disabled', attempts: 0, nextAttemptAt: null, operationId: null, uploadedAt: null, lastErrorCode: null };
  return JSON.stringify({ work: { schemaVersion: 2, metadataVersion, receiptId: 'r-1', contentRevision: 1, captureStatus: 'ready',
    snapshotPath: snapshotPath ?? null, ocr: { status: 'disabled', provider: 'none', attempts: 0, lastErrorCode: null }, upload } });
}

export const ParityTable: ParityCase[] = [
  { name: 'capabilities', steps: [{ cmd: 'get_runtime_capabilities' }] },
  { name: 'update info', steps: [{ cmd: 'get_app_update_info' }] },
  { name: 'OCR providers of this build', steps: [{ cmd: 'get_supported_ocr_providers' }] },
  { name: 'dev log line, and one without a line', steps: [{ cmd: 'dev_log', args: { line: 'x' } }, { cmd: 'dev_log' }] },
  { name: 'runtime log batches', steps: [
    { cmd: 'runtime_log', args: { events: [event, { ...event, detail: true, stage: 'load_settings' }] } },
    { cmd: 'runtime_log', args: { events: [{ event: 'nope', phase: 'info' }] } },
    { cmd: 'runtime_log', args: { events: [{ ...event, stage: 'a b' }] } },
    { cmd: 'runtime_log', args: { events: Array.from({ length: 65 }, () => event) } },
    { cmd: 'runtime_log', args: { events: 'many' } },
  ] },
  { name: 'heartbeat', steps: [{ cmd: 'runtime_heartbeat', args: { visible: true } },
    { cmd: 'runtime_heartbeat', args: { visible: 'yes' } }] },
  { name: 'refused names', steps: [{ cmd: 'no_such_command' }, { cmd: 'plugin:updater|download_and_install' },
    { cmd: 'plugin:window|close' }] },
  { name: 'write sessions: one id per live operation id, bad ids refused', steps: [
    { cmd: 'begin_receipt_write', args: { operationId: 'op-1' }, shape: writeIdForm },
    { cmd: 'begin_receipt_write', args: { operationId: 'op-1' },
      shape: (outcome, earlier) => okValue(outcome) === okValue(earlier[0]) ? 'the same write id' : outcome },
    { cmd: 'begin_receipt_write', args: { operationId: 'a b' } },
    { cmd: 'begin_receipt_write', args: { operationId: 'x'.repeat(129) } },
    { cmd: 'end_receipt_write', args: (earlier) => ({ writeId: okValue(earlier[0]) }) },
    { cmd: 'begin_receipt_write', args: { operationId: 'op-1' },
      shape: (outcome, earlier) => okValue(outcome) !== okValue(earlier[0]) ? writeIdForm(outcome) : 'the old write id' },
    { cmd: 'end_receipt_write', args: { writeId: 'unknown' } },
    { cmd: 'end_receipt_write' },
  ] },
  { name: 'receipt data outside the allowed folders', steps: [
    { cmd: 'read_receipt_metadata', args: { path: '/tmp/a.jpg.json' } },
    { cmd: 'read_receipt_metadata', args: { path: 7 } },
    { cmd: 'load_receipt_metadata', args: { directory: '/tmp' } },
    { cmd: 'begin_receipt_metadata_scan', args: { directory: '/tmp' } },
    { cmd: 'read_receipt_metadata_page', args: { scanId: 'nope', cursor: 'c' } },
    { cmd: 'read_receipt_metadata_page', args: { scanId: 'a'.repeat(32), cursor: 'b'.repeat(32) } },
    { cmd: 'close_receipt_metadata_scan', args: { scanId: 'nope' } },
    { cmd: 'close_receipt_metadata_scan', args: { scanId: 'a'.repeat(32) } },
    { cmd: 'delete_invalid_receipt', args: { path: '/tmp/a.jpg' } },
    { cmd: 'delete_invalid_receipt', args: { path: '/tmp/a.jpg.json' } },
  ] },
  { name: 'commits need a live session and an allowed path', steps: [
    { cmd: 'commit_receipt_metadata', args: { path: '/tmp/a.jpg.json', json: '{}', writeId: 'gone' } },
    { cmd: 'commit_receipt_metadata', args: { path: '/tmp/a.jpg.json', json: '{}', expectedVersion: -1 } },
    { cmd: 'commit_receipt_metadata', args: { path: '/tmp/a.jpg.json' } },
  ] },
  { name: 'folders and files outside the allowed folders', steps: [
    { cmd: 'open_directory', args: { path: '/tmp' } },
    { cmd: 'reveal_file', args: { path: '/tmp/a.jpg' } },
    { cmd: 'ensure_directory', args: { path: '/tmp/x', writeId: 'gone' } },
  ] },
  { name: 'external addresses', steps: [{ cmd: 'open_external_url', args: { url: 'http://example.com/' } },
    { cmd: 'open_external_url', args: { url: 'https://u:p@example.com/' } }] },
  // The refusal texts of a malformed WorkToken are the JSON reader's own; only their kind must agree.
  { name: 'argument types', steps: [
    { cmd: 'clean_old_photos', args: { days: -1, dryRun: true } },
    { cmd: 'create_photo_snapshot', args: { sourcePath: '/a.jpg', token: { receiptId: 'a' } }, shape: refusalKind },
    { cmd: 'create_photo_snapshot', args: { sourcePath: '/a.jpg', token: { receiptId: 'a', contentRevision: 1, extra: 1 } },
      shape: refusalKind },
    { cmd: 'cancel_ocr', args: { requestId: null } },
  ] },
  { name: 'photo bytes both ways: a Uint8Array, numbers 0..255, refused forms', steps: [
    { cmd: 'get_default_picture_directory', shape: folderForm },
    { cmd: 'save_photo', args: (e) => ({ path: photoIn(e, 'a.jpg'), bytes: new Uint8Array([0, 1, 255]), overwrite: false }),
      shape: inFolder },
    { cmd: 'read_photo_bytes', args: (e) => ({ path: photoIn(e, 'a.jpg') }) },
    { cmd: 'save_photo', args: (e) => ({ path: photoIn(e, 'a.jpg'), bytes: [9], overwrite: false }) },
    { cmd: 'save_photo', args: (e) => ({ path: photoIn(e, 'a.jpg'), bytes: [7, 8], overwrite: true }), shape: inFolder },
    { cmd: 'read_photo_bytes', args: (e) => ({ path: photoIn(e, 'a.jpg') }) },
    { cmd: 'save_photo', args: (e) => ({ path: photoIn(e, 'b.jpg'), bytes: { $bytes: 'AAH/', x: 1 }, overwrite: false }) },
    { cmd: 'save_photo', args: (e) => ({ path: photoIn(e, 'b.jpg'), bytes: { $bytes: 'AAH' }, overwrite: false }) },
    { cmd: 'save_photo', args: (e) => ({ path: photoIn(e, 'b.jpg'), bytes: [256], overwrite: false }) },
  ] },
  // The store's own path differs between the two: a snapshot path is compared by its form.
  { name: 'snapshot release: refused while a sidecar names the copy, done once none does, and again when gone', steps: [
    { cmd: 'get_default_picture_directory', shape: folderForm },
    { cmd: 'save_photo', args: (e) => ({ path: photoIn(e, 'r.jpg'), bytes: [1, 2, 3], overwrite: false }), shape: inFolder },
    { cmd: 'create_photo_snapshot', args: (e) => ({ sourcePath: photoIn(e, 'r.jpg'), token: { receiptId: 'r-1', contentRevision: 1 } }),
      shape: snapshotForm },
    { cmd: 'commit_receipt_metadata', args: (e) => ({ path: `${photoIn(e, 'r.jpg')}.json`, json: sidecarNaming(okValue(e[2])) }) },
    { cmd: 'release_photo_snapshot', args: (e) => ({ snapshotPath: okValue(e[2]) }) },
    { cmd: 'commit_receipt_metadata', args: (e) => ({ path: `${photoIn(e, 'r.jpg')}.json`, json: sidecarNaming(null, 2), expectedVersion: 1 }) },
    { cmd: 'release_photo_snapshot', args: (e) => ({ snapshotPath: okValue(e[2]) }) },
    // Already gone: released.
    { cmd: 'release_photo_snapshot', args: (e) => ({ snapshotPath: okValue(e[2]) }) },
  ] },
  { name: 'snapshot release: refused inside a write session, for a path outside the store and for a gone session', steps: [
    { cmd: 'get_default_picture_directory', shape: folderForm },
    { cmd: 'save_photo', args: (e) => ({ path: photoIn(e, 'q.jpg'), bytes: [4], overwrite: false }), shape: inFolder },
    { cmd: 'create_photo_snapshot', args: (e) => ({ sourcePath: photoIn(e, 'q.jpg'), token: { receiptId: 'q-1', contentRevision: 1 } }),
      shape: snapshotForm },
    { cmd: 'begin_receipt_write', args: { operationId: 'release-op' }, shape: writeIdForm },
    { cmd: 'release_photo_snapshot', args: (e) => ({ snapshotPath: okValue(e[2]), writeId: okValue(e[3]) }) },
    { cmd: 'end_receipt_write', args: (e) => ({ writeId: okValue(e[3]) }) },
    { cmd: 'release_photo_snapshot', args: (e) => ({ snapshotPath: photoIn(e, 'q.jpg') }) },
    { cmd: 'release_photo_snapshot', args: { snapshotPath: 'relative/snapshot.jpg' } },
    { cmd: 'release_photo_snapshot', args: { snapshotPath: 'x', writeId: 'gone' } },
  ] },
  { name: 'the folder picker of the headless host cancels', steps: [{ cmd: 'choose_save_directory' }] },
  { name: 'a fresh profile has no test videos', steps: [{ cmd: 'list_test_videos' }] },
  { name: 'settings: first run, round trip in canonical form, refusals', pendingNatively: 'load_settings', steps: [
    { cmd: 'load_settings' },
    { cmd: 'save_settings', args: { json: '{"b":{"y":1,"x":2},"a":true,"uploadCredentialConfigured":true}' } },
    { cmd: 'load_settings' },
    { cmd: 'save_settings', args: { json: '[]' } },
    { cmd: 'save_settings', args: { json: '{"uploadApiKey":null}' } },
    { cmd: 'load_settings' },
  ] },
  { name: 'credential flag', pendingNatively: 'has_upload_credential', steps: [
    { cmd: 'has_upload_credential' },
    { cmd: 'set_upload_credential', args: { secret: 'sk-short' } },
  ] },
];
