// The runtime-log event as the back end's `runtime_log` accepts it, and the cleaning that turns
// anything the interface records into that form: invalid fields are dropped one by one and an
// invalid part is left out, so that one bad value never costs the whole event.

export interface OcrHighlight { start: number; end: number }

export interface OcrPart {
  text: string;
  engine: string;
  confidence: number;
  characterCount: number;
  minChars: number;
  category: string;
  highlights?: OcrHighlight[];
  part?: number;
  parts?: number;
}

export interface ClassificationPart {
  rule: string;
  category: string;
  conditions: string[];
  characterCount?: number;
  minChars?: number;
  confidence?: number;
  confidenceThreshold?: number;
}

export interface UploadPart { fileName: string; invoiceNumber?: string }

// The names the back end accepts; one unknown name would fail a whole batch there.
export type LogEventName =
  | 'framing' | 'auto_capture' | 'settings' | 'application' | 'bootstrap' | 'startup' | 'ipc' | 'camera'
  | 'capture' | 'metadata_commit' | 'ocr' | 'classification' | 'upload' | 'recovery' | 'preview'
  | 'stale_result' | 'ui_interaction' | 'ui_error' | 'promise_rejection' | 'csp_violation' | 'heartbeat'
  | 'shutdown' | 'log_queue' | 'paddle' | 'http' | 'test_video' | 'crop_worker';
export type LogPhase =
  | 'start' | 'success' | 'failure' | 'timeout' | 'info' | 'stalled' | 'recovered' | 'dropped' | 'slow';

export interface RuntimeLogEvent {
  event: LogEventName;
  phase: LogPhase;
  detail?: boolean;
  stage?: string;
  operationId?: string;
  errorCode?: string;
  durationMs?: number;
  queueDepth?: number;
  reason?: string;
  trigger?: string;
  metrics?: Record<string, number>;
  ocr?: OcrPart;
  classification?: ClassificationPart;
  upload?: UploadPart;
}

/** What callers hand to `record`: any values, cleaned before sending. */
export type LogEventInput = { event: LogEventName; phase: LogPhase } & { [key: string]: unknown };

export const LogMetricNames: readonly string[] = [
  'stableCount', 'targetStableCount', 'receiptConsecutiveFrames', 'receiptTargetFrames', 'confidence',
  'textScore', 'meanPixelDifference', 'pixelDifferenceThreshold', 'similarity', 'similarityThreshold',
  'cooldownRemainingMs', 'blankSimilarity', 'blankThreshold', 'motionDistance', 'changedPixelRatio', 'value',
  'lagMs', 'queueWaitMs', 'elapsedMs', 'attempt', 'retryDelayMs',
];

const alwaysReported = new Set(['failure', 'timeout', 'slow', 'stalled', 'recovered', 'dropped']);
const detailByEvent = new Set(['ui_interaction', 'ipc', 'crop_worker']);
const detailFramingStages = new Set(['searching', 'dormant']);
const detailAutoCaptureStages = new Set(['waiting', 'ready', 'blocked']);

export function is_detail_event(event: { event: unknown; phase: unknown; detail?: unknown; stage?: unknown }): boolean {
  if (alwaysReported.has(event.phase as string)) return false;
  if (event.detail === true || detailByEvent.has(event.event as string)) return true;
  if (event.event === 'framing') return detailFramingStages.has(event.stage as string);
  if (event.event === 'auto_capture') return detailAutoCaptureStages.has(event.stage as string);
  return false;
}

const identifier = /^[A-Za-z0-9_.:-]{1,96}$/;
export function is_log_identifier(value: unknown): value is string {
  return typeof value === 'string' && identifier.test(value) && !value.includes('sk-');
}

const errorCodePattern = /^[A-Z_]{1,64}$/;
const triggers = new Set(['automatic', 'manual', 'repair']);
const categories = new Set(['valid', 'duplicate', 'suspect', 'garbage']);
const rules = new Set(['invoice_doubtful', 'invoice_and_chars', 'invoice_short', 'period_found', 'chars_and_confidence', 'no_invoice_evidence']);
const conditionNames = new Set([
  'invoice_doubtful', 'invoice_present', 'invoice_missing', 'period_present', 'period_missing', 'chars_sufficient',
  'chars_insufficient', 'confidence_sufficient', 'confidence_low',
]);
const metricNames = new Set(LogMetricNames);

const finiteNonNegative = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0;
const fraction = (value: unknown): value is number => finiteNonNegative(value) && value <= 1;
const safeInteger = (value: unknown): value is number => Number.isSafeInteger(value);

function field(input: object, key: string): unknown {
  const descriptor = Object.getOwnPropertyDescriptor(input, key);
  return descriptor && 'value' in descriptor ? descriptor.value : undefined;
}

export function clean_log_event(input: LogEventInput, detail: boolean): RuntimeLogEvent {
  const out: RuntimeLogEvent = { event: input.event, phase: input.phase };
  if (detail) out.detail = true;
  for (const key of ['stage', 'operationId', 'reason'] as const) {
    const value = field(input, key);
    if (is_log_identifier(value)) out[key] = value;
  }
  const trigger = field(input, 'trigger');
  if (typeof trigger === 'string' && triggers.has(trigger)) out.trigger = trigger;
  const metrics = clean_metrics(field(input, 'metrics'));
  if (metrics) out.metrics = metrics;
  const errorCode = field(input, 'errorCode');
  if (typeof errorCode === 'string' && errorCodePattern.test(errorCode)) out.errorCode = errorCode;
  const durationMs = field(input, 'durationMs');
  if (finiteNonNegative(durationMs)) out.durationMs = durationMs;
  const queueDepth = field(input, 'queueDepth');
  if (safeInteger(queueDepth) && queueDepth >= 0) out.queueDepth = queueDepth;
  if (input.event === 'ocr') {
    const ocr = clean_ocr(field(input, 'ocr'));
    if (ocr) out.ocr = ocr;
  }
  if (input.event === 'classification') {
    const classification = clean_classification(field(input, 'classification'));
    if (classification) out.classification = classification;
  }
  if (input.event === 'upload') {
    const upload = clean_upload(field(input, 'upload'));
    if (upload) out.upload = upload;
  }
  return out;
}

function clean_metrics(value: unknown): Record<string, number> | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const out: Record<string, number> = {};
  let kept = 0;
  for (const name of Object.keys(value)) {
    if (!metricNames.has(name)) continue;
    const number = field(value, name);
    if (!finiteNonNegative(number) || (name === 'confidence' && number > 1)) continue;
    out[name] = number;
    kept += 1;
  }
  return kept > 0 ? out : undefined;
}

const isHighSurrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLowSurrogate = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;
function splits_surrogate_pair(text: string, index: number): boolean {
  return index > 0 && index < text.length && isHighSurrogate(text.charCodeAt(index - 1)) &&
    isLowSurrogate(text.charCodeAt(index));
}

function clean_ocr(value: unknown): OcrPart | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const text = field(value, 'text');
  const engine = field(value, 'engine');
  const confidence = field(value, 'confidence');
  const characterCount = field(value, 'characterCount');
  const minChars = field(value, 'minChars');
  const category = field(value, 'category');
  if (typeof text !== 'string' || text.length > 1200 || !is_log_identifier(engine) || !fraction(confidence) ||
      !finiteNonNegative(characterCount) || !finiteNonNegative(minChars) ||
      typeof category !== 'string' || !categories.has(category)) {
    return undefined;
  }
  const out: OcrPart = { text, engine, confidence, characterCount, minChars, category };
  const highlights = field(value, 'highlights');
  if (Array.isArray(highlights)) {
    const accepted: OcrHighlight[] = [];
    let lastEnd = 0;
    for (const candidate of highlights.slice(0, 2)) {
      if (typeof candidate !== 'object' || candidate === null) continue;
      const start = field(candidate, 'start');
      const end = field(candidate, 'end');
      if (!safeInteger(start) || !safeInteger(end) || start < lastEnd || end <= start || end > text.length ||
          splits_surrogate_pair(text, start) || splits_surrogate_pair(text, end)) {
        continue;
      }
      accepted.push({ start, end });
      lastEnd = end;
    }
    if (accepted.length > 0) out.highlights = accepted;
  }
  const part = field(value, 'part');
  const parts = field(value, 'parts');
  if (safeInteger(part) && safeInteger(parts) && part > 0 && part <= parts) {
    out.part = part;
    out.parts = parts;
  }
  return out;
}

function clean_classification(value: unknown): ClassificationPart | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const category = field(value, 'category');
  const rule = field(value, 'rule');
  const conditions = field(value, 'conditions');
  if (typeof category !== 'string' || !categories.has(category) || typeof rule !== 'string' || !rules.has(rule) ||
      !Array.isArray(conditions) || conditions.length > 8 ||
      !conditions.every((name) => typeof name === 'string' && conditionNames.has(name))) {
    return undefined;
  }
  const out: ClassificationPart = { rule, category, conditions: [...(conditions as string[])] };
  for (const key of ['characterCount', 'minChars'] as const) {
    const number = field(value, key);
    if (finiteNonNegative(number)) out[key] = number;
  }
  for (const key of ['confidence', 'confidenceThreshold'] as const) {
    const number = field(value, key);
    if (fraction(number)) out[key] = number;
  }
  return out;
}

const invoiceNumberPattern = /^[A-Za-z]{2}-?[0-9]{8}$/;
function clean_upload(value: unknown): UploadPart | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const fileName = field(value, 'fileName');
  if (typeof fileName !== 'string' || fileName === '' || fileName.length > 1024 || /[/\\]/.test(fileName)) {
    return undefined;
  }
  const out: UploadPart = { fileName };
  const invoiceNumber = field(value, 'invoiceNumber');
  if (typeof invoiceNumber === 'string' && invoiceNumberPattern.test(invoiceNumber)) out.invoiceNumber = invoiceNumber;
  return out;
}
