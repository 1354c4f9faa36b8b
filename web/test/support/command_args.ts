// The argument keys and types of every back-end command, as the native command table reads
// them before a command runs, with the framework's refusal texts. FakeNative checks calls
// against it; the parity test keeps it honest.

export type ArgType = 'text' | 'u64' | 'u32' | 'bool' | 'bytes' | 'token' | 'events';
export interface ArgSpec { key: string; type: ArgType; optional: boolean }

const req = (key: string, type: ArgType = 'text'): ArgSpec => ({ key, type, optional: false });
const opt = (key: string, type: ArgType = 'text'): ArgSpec => ({ key, type, optional: true });
const opId = opt('diagnosticOperationId');
const writeId = opt('writeId');

export const CommandArgTable: Readonly<Record<string, readonly ArgSpec[]>> = {
  begin_receipt_metadata_scan: [req('directory'), opt('withoutRecognisedText', 'bool'), opId],
  begin_receipt_write: [opt('operationId'), opId],
  cancel_all_ocr: [],
  cancel_ocr: [req('requestId')],
  choose_save_directory: [opId],
  clean_old_photos: [opt('directory'), req('days', 'u32'), req('dryRun', 'bool'), opId],
  close_receipt_metadata_scan: [req('scanId'), opId],
  commit_receipt_metadata: [req('path'), opt('expectedVersion', 'u64'), req('json'), writeId, opId],
  create_photo_snapshot: [req('sourcePath'), req('token', 'token'), writeId, opId],
  delete_invalid_receipt: [req('path'), opId],
  delete_upload_credential: [opId],
  dev_log: [req('line')],
  end_receipt_write: [req('writeId')],
  ensure_directory: [req('path'), writeId, opId],
  fetch_me: [req('baseUrl'), opt('devLogPrefix'), opId],
  get_app_update_info: [],
  get_default_picture_directory: [opId],
  get_native_lifetime_metrics: [opId],
  get_native_snapshot_reclamation_report: [opId],
  get_recognition_options: [req('baseUrl')],
  get_runtime_capabilities: [],
  get_supported_ocr_providers: [],
  has_upload_credential: [opId],
  list_remote_batch_documents: [req('baseUrl'), req('batchNo'), opt('devLogPrefix'), opId],
  list_remote_batches: [req('baseUrl'), opt('createdAfter'), opt('devLogPrefix'), opId],
  list_test_videos: [opId],
  load_receipt_metadata: [req('directory'), opId],
  load_settings: [opId],
  ocr_recognize: [req('provider'), req('path'), req('requestId'), req('token', 'token')],
  open_directory: [req('path'), opId],
  open_external_url: [req('url')],
  open_log_window: [],
  prepare_app_update_install: [],
  probe_ocr_provider: [req('provider'), req('requestId')],
  read_photo_bytes: [req('path'), opId],
  read_receipt_metadata: [req('path'), opId],
  read_receipt_metadata_page: [req('scanId'), req('cursor'), opId],
  release_photo_snapshot: [req('snapshotPath'), writeId, opId],
  reveal_file: [req('path'), opId],
  runtime_heartbeat: [req('visible', 'bool')],
  runtime_log: [req('events', 'events')],
  save_photo: [req('path'), req('bytes', 'bytes'), req('overwrite', 'bool'), writeId, opId],
  save_settings: [req('json'), opId],
  set_upload_credential: [req('secret'), opId],
  test_upload_base_url: [req('baseUrl')],
  upload_invoice_photo: [req('baseUrl'), req('batchNo'), req('filePath'), opt('autoRecognition'),
    opt('acceptedPriceVersion'), opt('devLogPrefix')],
};

export const PluginCommands = ['plugin:resources|close', 'plugin:updater|check', 'plugin:updater|download',
  'plugin:updater|install'] as const;

export function not_allowed(command: string): string {
  return `command ${command} not allowed by the permission set`;
}

function json_type_name(value: unknown): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  if (value instanceof Uint8Array) return 'array';
  switch (typeof value) {
    case 'string': return 'string';
    case 'boolean': return 'boolean';
    case 'number': return 'number';
    default: return 'object';
  }
}

const expected: Record<ArgType, string> = {
  text: 'a string', u64: 'u64', u32: 'u32', bool: 'a boolean', bytes: 'a sequence of bytes',
  token: 'struct WorkToken', events: 'a sequence of struct Event',
};

const isUnsigned = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;

function token_error(value: unknown): string | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return 'invalid struct WorkToken: not an object';
  const keys = Object.keys(value);
  const record = value as Record<string, unknown>;
  if (keys.some((key) => key !== 'receiptId' && key !== 'contentRevision')) return 'invalid struct WorkToken: unknown field';
  if (typeof record['receiptId'] !== 'string' || !isUnsigned(record['contentRevision'])) {
    return 'invalid struct WorkToken: missing or mistyped field';
  }
  return null;
}

const standardBase64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/** The tagged byte form as the back end reads it: exactly {"$bytes": standard padded base64}. */
export function is_tagged_bytes(value: unknown): value is { $bytes: string } {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const keys = Object.keys(value);
  const text = (value as { $bytes?: unknown }).$bytes;
  if (keys.length !== 1 || typeof text !== 'string' || !standardBase64.test(text)) return false;
  // The bits under the padding must be zero, or two texts would decode alike.
  const last = text.replace(/=+$/, '').slice(-1);
  const bits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'.indexOf(last);
  if (text.endsWith('==')) return (bits & 0x0f) === 0;
  if (text.endsWith('=')) return (bits & 0x03) === 0;
  return true;
}

function is_bytes(value: unknown): boolean {
  if (value instanceof Uint8Array) return true;
  if (is_tagged_bytes(value)) return true;
  return Array.isArray(value) && value.every((b) => isUnsigned(b) && b <= 255);
}

/** The framework's refusal text for a call whose arguments do not fit, or null. */
export function argument_refusal(command: string, args: unknown): string | null {
  const specs = CommandArgTable[command] ?? [];
  const record = typeof args === 'object' && args !== null && !Array.isArray(args) ? args as Record<string, unknown> : {};
  for (const spec of specs) {
    const value = record[spec.key];
    const prefix = `invalid args \`${spec.key}\` for command \`${command}\`: `;
    if (value === undefined || value === null) {
      if (spec.optional) continue;
      return `${prefix}command ${command} missing required key ${spec.key}`;
    }
    let ok: boolean;
    switch (spec.type) {
      case 'text': ok = typeof value === 'string'; break;
      case 'u64': ok = isUnsigned(value); break;
      case 'u32': ok = isUnsigned(value) && value <= 0xffffffff; break;
      case 'bool': ok = typeof value === 'boolean'; break;
      case 'bytes': ok = is_bytes(value); break;
      case 'events': ok = Array.isArray(value); break;
      case 'token': {
        const why = token_error(value);
        if (why) return prefix + why;
        ok = true;
        break;
      }
    }
    if (!ok) return `${prefix}invalid type: ${json_type_name(value)}, expected ${expected[spec.type]}`;
  }
  return null;
}
