// View drawing costs in a DOM (happy-dom), each against a raw DOM operation in the same run:
// a full redraw of the recent list with 1,000 photos against creating and attaching the same
// number of bare elements, and one detection drawing of the preview against the same number of
// raw writes to bare elements. Bundled and run by run_views_bench.mjs, which hands in the document.
import { performance } from 'node:perf_hooks';
import type { RecentPhotoRecord } from '../src/receipts/recent_photo_record';
import { create_work_record, type UploadStatus } from '../src/receipts/work_record';
import { default_settings } from '../src/settings/app_settings';
import { initial_app_state, type AppState } from '../src/state/app_state';
import { DetectionFrameScheduler } from '../src/views/detection_frame';
import { PreviewPanel } from '../src/views/preview_panel';
import type { RecentListView } from '../src/views/recent_list_types';
import { RecentPhotosList } from '../src/views/recent_photos_list';

const COUNT = Number(process.env['VIEWS_BENCH_COUNT'] ?? 1000);
const ROUNDS = 15;
const FRAMES = 2000;
const NOW = Date.UTC(2026, 11, 14, 2, 0, 0);
const statuses: (UploadStatus | null)[] = [null, 'awaiting_confirmation', 'retry_wait', 'failed', 'uploaded', 'duplicate_held'];

function record(n: number): RecentPhotoRecord {
  const work = create_work_record(`r-${n}`, 'windows-media-ocr');
  const status = statuses[n % statuses.length] ?? null;
  if (status) work.upload.status = status;
  if (status === 'retry_wait') work.upload.nextAttemptAt = NOW + 60_000;
  if (n % 2 === 0) work.ocr.status = 'succeeded';
  return {
    absolutePath: `/home/user/收據/20261214_${String(n).padStart(6, '0')}.jpg`, fileName: `20261214_${String(n).padStart(6, '0')}.jpg`,
    overwritten: false, capturedAt: NOW - n * 1000, batchId: null, batchName: 'BATCH_20261214',
    category: n % 7 === 0 ? 'garbage' : null, characterCount: 20, invoiceNumber: n % 3 === 0 ? `AB${String(n).padStart(8, '0')}` : null,
    invoicePeriod: '11412', invoiceDate: '2025-12-01', ocrCompleted: n % 2 === 0, work, uploadStatus: status,
    uploadAttempts: 0, uploadedAt: null,
  };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

function time(work: () => void): number {
  const started = performance.now();
  work();
  return performance.now() - started;
}

function recent_list_figures(document: Document): Record<string, number> {
  const clock = { now: () => NOW, setTimeout: () => 0 as never, clearTimeout: () => {} };
  const intents = {
    refreshRemoteBatches() {}, selectRemoteBatch() {}, createRemoteBatch() {}, revealPhoto() {}, confirmUploadPhoto() {},
    ignoreUploadPhoto() {}, retryUploadPhoto() {}, retryUploadPhotoNow() {}, releaseDuplicateUpload() {},
  };
  const preview = { bindPhotoItem() {}, resetPhotoItems() {}, reconcilePhotos() {}, closePhoto() {} };
  const list = new RecentPhotosList({ intents, toggleFilter() {}, clearFilter() {}, loadMore() {}, clock });
  const host = document.createElement('div');
  document.body.appendChild(host);
  list.mountList(host, preview);
  const records = Array.from({ length: COUNT }, (_, n) => record(n));
  const view = (limit: number): RecentListView => ({
    records, filteredCount: COUNT, currentBatchName: 'BATCH_20261214', filter: 'none', limit, uploadEnabled: true,
    minVisibleCharsThreshold: 10, canUpload: true, canReveal: true, loggedIn: true, highlight: null,
  });
  list.renderPhotos(view(0));
  const elements = host.querySelectorAll('.recent-photo-list *').length;
  const rawHost = document.createElement('ul');
  document.body.appendChild(rawHost);
  const raw = () => {
    const made: HTMLElement[] = [];
    for (let n = 0; n < elements; n += 1) {
      const element = document.createElement('span');
      element.textContent = 'x';
      made.push(element);
    }
    rawHost.replaceChildren(...made);
  };
  const redraws: number[] = [];
  const unchanged: number[] = [];
  const bare: number[] = [];
  for (let round = 1; round <= ROUNDS; round += 1) {
    bare.push(time(raw));
    redraws.push(time(() => list.renderPhotos(view(round))));
    unchanged.push(time(() => list.renderPhotos(view(round))));
  }
  list.dispose();
  return {
    recent_photos: COUNT,
    recent_elements_per_drawing: elements,
    recent_full_redraw_ms: median(redraws),
    recent_raw_same_elements_ms: median(bare),
    recent_full_redraw_ratio: median(redraws) / median(bare),
    recent_unchanged_redraw_ms: median(unchanged),
    recent_unchanged_redraw_ratio: median(unchanged) / median(bare),
  };
}

function detection_figures(document: Document): Record<string, number> {
  const host = document.createElement('div');
  document.body.appendChild(host);
  let state: AppState = initial_app_state(default_settings({ userAgent: 'Linux', platform: 'Linux', desktop: true }));
  state.camera = { connection: 'connected', devices: [{ deviceId: 'c', label: 'USB' }], selectedDeviceId: 'c' };
  state.settings.mirrorPreview = true;
  const panel = new PreviewPanel(host, {
    video: document.createElement('video'), getState: () => state,
    intents: { reconnect() {}, adjustReceiptRegion() {} },
    previews: { load: () => Promise.reject(new Error('not in this bench')) },
    clock: { setTimeout: () => 0 as never, clearTimeout: () => {} },
  });
  const frames = Array.from({ length: FRAMES }, (_, n) => {
    const next = structuredClone(state);
    next.detection = { state: n % 2 ? 'stable' : 'sampling', enabled: true,
      metrics: { similarity: 0.9 + n / 1e5, meanPixelDifference: n / 1e4, stableCount: n % 9, changedSinceCapture: false } };
    next.receiptDetection = { detected: true, stable: n % 2 === 1, consecutiveFrames: n, textScore: 1, changedSinceCapture: false,
      manual: true, geometry: { bounds: { x: 0.1 + (n % 10) / 100, y: 0.2, width: 0.3, height: 0.4 }, confidence: 0.9 } };
    return next;
  });
  // The raw writes one detection drawing makes: two texts, five data attributes, four box
  // styles and four handle flags.
  const bare = Array.from({ length: 15 }, () => host.appendChild(document.createElement('span')));
  const raw = (n: number) => {
    bare[0]!.textContent = `相似度 ${n}`;
    bare[1]!.textContent = n % 2 ? '畫面穩定' : '偵測中';
    for (let i = 2; i < 7; i += 1) bare[i]!.dataset['tone'] = n % 2 ? 'ok' : 'warn';
    bare[7]!.style.left = `${n % 100}%`;
    bare[8]!.style.top = '20%';
    bare[9]!.style.width = '30%';
    bare[10]!.style.height = '40%';
    for (let i = 11; i < 15; i += 1) bare[i]!.hidden = n % 2 === 0;
  };
  const drawn: number[] = [];
  const rawTimes: number[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    rawTimes.push(time(() => { for (let n = 0; n < FRAMES; n += 1) raw(n); }));
    drawn.push(time(() => { for (const frame of frames) { state = frame; panel.renderDetection(frame); } }));
  }
  // Ten detection changes inside one frame make one drawing.
  let draws = 0;
  const queued: (() => void)[] = [];
  const scheduler = new DetectionFrameScheduler({ request: (callback) => queued.push(callback), cancel: () => {} },
    () => { draws += 1; });
  for (let frame = 0; frame < 100; frame += 1) {
    for (let change = 0; change < 10; change += 1) scheduler.request();
    for (const callback of queued.splice(0)) callback();
  }
  panel.dispose();
  const perFrame = median(drawn) / FRAMES;
  const rawPerFrame = median(rawTimes) / FRAMES;
  return {
    detection_frames: FRAMES,
    detection_draw_us_per_frame: perFrame * 1000,
    detection_raw_writes_us_per_frame: rawPerFrame * 1000,
    detection_draw_ratio: perFrame / rawPerFrame,
    detection_draws_per_100_frames_of_10_changes: draws,
  };
}

export function run_views_bench(document: Document): Record<string, number> {
  return { ...recent_list_figures(document), ...detection_figures(document) };
}
