// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Rect } from '../../../src/detect/types';
import { system_clock } from '../../../src/platform/clock';
import type { AppState, DetectionStateName } from '../../../src/state/app_state';
import { hover_position } from '../../../src/views/preview_hover';
import { PreviewPanel } from '../../../src/views/preview_panel';
import { stage_aspect } from '../../../src/views/preview_stage';
import {
  app_state, by_test_id, flush, give_box, photo_record, pointer, ScriptedPreviews, view_intents,
} from './view_fixtures';

beforeEach(() => { vi.useFakeTimers(); });
afterEach(() => { vi.useRealTimers(); document.body.innerHTML = ''; });

function setup(initial: AppState = app_state()) {
  let state = initial;
  const host = document.createElement('div');
  document.body.appendChild(host);
  const video = document.createElement('video');
  const intents = view_intents();
  const previews = new ScriptedPreviews();
  const panel = new PreviewPanel(host, { video, intents, previews, getState: () => state, clock: system_clock });
  const render = (next: AppState) => {
    state = next;
    panel.renderStatus(next);
    panel.renderDetection(next);
  };
  const stage = host.querySelector<HTMLElement>('.preview-stage')!;
  return { host, video, intents, previews, panel, render, stage, get state() { return state; } };
}

function connected(patch: (state: AppState) => void = () => {}): AppState {
  return app_state((state) => {
    state.camera = { connection: 'connected', devices: [{ deviceId: 'cam-1', label: 'USB' }], selectedDeviceId: 'cam-1' };
    patch(state);
  });
}

function with_receipt(bounds: Rect, flags: { stable: boolean; manual?: boolean; mirror?: boolean }): AppState {
  return connected((state) => {
    state.settings.mirrorPreview = flags.mirror ?? false;
    state.receiptDetection = {
      detected: true, stable: flags.stable, consecutiveFrames: 3, geometry: { bounds, confidence: 0.9 }, textScore: 1,
      changedSinceCapture: false, manual: flags.manual ?? false,
    };
  });
}

describe('PreviewPanel elements', () => {
  it.each([
    ['preview-section', { tag: 'SECTION', className: 'card preview-card' }],
    ['status-metrics', { text: '--', hidden: true }],
    ['preview-video', { tag: 'VIDEO' }],
    ['preview-file-name', { title: '目前正在預覽的照片', hidden: true }],
    ['history-preview-viewport', { hidden: true }],
    ['history-preview', { tag: 'IMG', alt: '最近拍照預覽', hidden: true }],
    ['history-preview-close', { text: '×', label: '關閉照片預覽' }],
    ['history-preview-square', { text: '放大', label: '切換 1:1 照片預覽比例', title: '切換 1:1 預覽比例', pressed: 'false' }],
    ['history-preview-zoom-controls', { label: '照片預覽縮放控制' }],
    ['history-preview-zoom-out', { text: '−', label: '縮小預覽' }],
    ['history-preview-zoom-level', { text: '100%' }],
    ['history-preview-zoom-in', { text: '+', label: '放大預覽' }],
    ['preview-enable-camera-button', { text: '開啟攝影機', className: 'primary' }],
    ['preview-badge', { text: '已關閉' }],
    ['capture-flash', { className: 'capture-flash' }],
    ['receipt-overlay', { title: '拖曳角落調整框選範圍；放開後重新裁切並覆寫原檔', hidden: true }],
    ['receipt-resize-handle-nw', { title: '調整框選範圍', handle: 'nw' }],
    ['receipt-resize-handle-ne', { title: '調整框選範圍', handle: 'ne' }],
    ['receipt-resize-handle-sw', { title: '調整框選範圍', handle: 'sw' }],
    ['receipt-resize-handle-se', { title: '調整框選範圍', handle: 'se' }],
    ['recent-photo-hover-preview', { tag: 'IMG', alt: '', hidden: true }],
  ] as const)('%s', (id, expected: Record<string, string | boolean>) => {
    setup();
    const element = by_test_id(document.body, id);
    if ('tag' in expected) expect(element.tagName).toBe(expected['tag']);
    if ('className' in expected) expect(element.className).toBe(expected['className']);
    if ('text' in expected) expect(element.textContent).toBe(expected['text']);
    if ('label' in expected) expect(element.getAttribute('aria-label')).toBe(expected['label']);
    if ('title' in expected) expect(element.getAttribute('title')).toBe(expected['title']);
    if ('alt' in expected) expect(element.getAttribute('alt')).toBe(expected['alt']);
    if ('pressed' in expected) expect(element.getAttribute('aria-pressed')).toBe(expected['pressed']);
    if ('handle' in expected) expect(element.dataset['handle']).toBe(expected['handle']);
    if ('hidden' in expected) expect(element.hidden).toBe(expected['hidden']);
  });

  it('puts the video, label, photo preview, empty state, badge, flash and overlay on the stage in that order', () => {
    const { stage } = setup();
    expect([...stage.children].map((child) => child.getAttribute('data-testid') ?? child.className)).toEqual([
      'preview-video', 'preview-file-name', 'history-preview-viewport', 'preview-empty', 'preview-badge', 'capture-flash',
      'receipt-overlay',
    ]);
    expect(stage.querySelector('.preview-empty')!.textContent).toBe('等待攝影機連線…開啟攝影機');
    expect(document.body.lastElementChild?.getAttribute('data-testid')).toBe('recent-photo-hover-preview');
  });
});

describe('detection rendering', () => {
  it.each([
    ['disabled', '已關閉', 'muted'],
    ['waiting', '等待畫面', 'warn'],
    ['sampling', '偵測中', 'warn'],
    ['stable', '畫面穩定', 'ok'],
    ['waiting-for-change', '等待變化', 'warn'],
    ['cooldown', '拍照冷卻', 'warn'],
  ] as const)('badge for %s reads %s (%s)', (name: DetectionStateName, text, tone) => {
    const { render } = setup();
    render(app_state((state) => { state.detection = { state: name, enabled: true, metrics: null }; }));
    const badge = by_test_id(document.body, 'preview-badge');
    expect([badge.textContent, badge.dataset['tone']]).toEqual([text, tone]);
  });

  it('shows the gate text when the user must act, as a warning', () => {
    const { render } = setup();
    const text = '畫面已靜止，但找不到收據；請按「手動拍照」拍攝';
    render(app_state((state) => {
      state.detection = { state: 'sampling', enabled: true, metrics: null,
        liveMetrics: { gateCode: 'no_receipt_found', gateStatusText: text } };
    }));
    const badge = by_test_id(document.body, 'preview-badge');
    expect([badge.textContent, badge.dataset['tone']]).toEqual([text, 'warn']);
    render(app_state((state) => {
      state.detection = { state: 'sampling', enabled: true, metrics: null,
        liveMetrics: { gateCode: 'searching_rectangle', gateStatusText: '尋找四邊形發票中…' } };
    }));
    expect(badge.textContent).toBe('偵測中');
  });

  it.each([
    [{ similarity: 0.98765, meanPixelDifference: 0.012345, stableCount: 3 }, '相似度 98.8%  平均像素差異 0.0123  穩定計數 3', 'ok'],
    [{ similarity: 0.5, meanPixelDifference: 0.2, stableCount: 0 }, '相似度 50.0%  平均像素差異 0.2000  穩定計數 0', 'muted'],
    [null, '--', 'muted'],
  ])('metrics %j read "%s"', (metrics, text, tone) => {
    const { render } = setup();
    render(app_state((state) => { state.detection = { state: 'sampling', enabled: true, metrics }; }));
    const line = by_test_id(document.body, 'status-metrics');
    expect([line.textContent, line.dataset['tone']]).toEqual([text, tone]);
  });
});

describe('stage and camera status', () => {
  it.each([
    [{ connected: true, videoWidth: 1920, videoHeight: 1080 }, '1.7778'],
    [{ connected: true, videoWidth: 1080, videoHeight: 1920 }, '1'],
    [{ connected: true, videoWidth: 4000, videoHeight: 1000 }, '1.7778'],
    [{ connected: true, videoWidth: 1600, videoHeight: 1200 }, '1.3333'],
    [{ connected: true, videoWidth: 0, videoHeight: 0 }, '4 / 3'],
    [{ connected: false, videoWidth: 1920, videoHeight: 1080 }, '4 / 3'],
  ])('a camera %j gives the stage ratio %s', (inputs, ratio) => {
    expect(stage_aspect({ squarePreview: false, ...inputs })).toBe(ratio);
    expect(stage_aspect({ squarePreview: true, ...inputs })).toBe('1 / 1');
  });

  it('writes the ratio to the stage when rendered and when the video reports its size', () => {
    const { render, video, stage } = setup();
    Object.defineProperty(video, 'videoWidth', { value: 1920, configurable: true });
    Object.defineProperty(video, 'videoHeight', { value: 1080, configurable: true });
    render(app_state());
    expect(stage.style.getPropertyValue('--preview-ratio')).toBe('4 / 3');
    render(connected());
    expect(stage.style.getPropertyValue('--preview-ratio')).toBe('1.7778');
    expect(stage.style.getPropertyValue('max-width')).toBe('calc(100vh * 1.7778)');
    Object.defineProperty(video, 'videoWidth', { value: 1080, configurable: true });
    Object.defineProperty(video, 'videoHeight', { value: 1920, configurable: true });
    video.dispatchEvent(new Event('resize'));
    expect(stage.style.getPropertyValue('--preview-ratio')).toBe('1');
  });

  it.each([
    ['idle', 'grid', false, false],
    ['enumerating', 'grid', true, true],
    ['connecting', 'grid', true, true],
    ['connected', 'none', true, false],
    ['disconnected', 'grid', false, false],
    ['no-device', 'grid', false, false],
    ['error', 'grid', false, false],
  ] as const)('camera %s: empty state %s, enable button hidden %s, disabled %s', (connection, display, hidden, disabled) => {
    const { render, intents } = setup();
    render(app_state((state) => { state.camera.connection = connection; }));
    const button = by_test_id<HTMLButtonElement>(document.body, 'preview-enable-camera-button');
    expect(document.querySelector<HTMLElement>('.preview-empty')!.style.display).toBe(display);
    expect([button.hidden, button.disabled]).toEqual([hidden, disabled]);
    button.click();
    expect(intents.reconnect).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });

  it('mirrors the video only while the mirror setting is on', () => {
    const { render, video } = setup();
    render(connected((state) => { state.settings.mirrorPreview = true; }));
    expect(video.style.transform).toBe('scaleX(-1)');
    render(connected());
    expect(video.style.transform).toBe('');
  });

  it('flashes once when a capture starts and clears the flash after 240 ms', () => {
    const { render } = setup();
    const flash = by_test_id(document.body, 'capture-flash');
    const capturing = connected((state) => { state.capture.state = 'capturing'; });
    render(capturing);
    expect(flash.classList.contains('active')).toBe(true);
    vi.advanceTimersByTime(239);
    render(capturing);
    expect(flash.classList.contains('active')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(flash.classList.contains('active')).toBe(false);
    render(capturing);
    expect(flash.classList.contains('active')).toBe(false);
  });
});

describe('receipt overlay', () => {
  const overlay = () => by_test_id(document.body, 'receipt-overlay');
  const handles = () => ['nw', 'ne', 'sw', 'se'].map((corner) => by_test_id(document.body, `receipt-resize-handle-${corner}`).hidden);

  it('draws a mirrored receipt at x 0.1, width 0.3 from the left at 60 %', () => {
    const { render } = setup();
    render(with_receipt({ x: 0.1, y: 0.2, width: 0.3, height: 0.5 }, { stable: true, mirror: true }));
    expect([overlay().style.left, overlay().style.top, overlay().style.width, overlay().style.height])
      .toEqual(['60%', '20%', '30%', '50%']);
    render(with_receipt({ x: 0.1, y: 0.2, width: 0.3, height: 0.5 }, { stable: true }));
    expect(overlay().style.left).toBe('10%');
  });

  it.each([
    [{ stable: true, manual: true }, false, 'true', 'true'],
    [{ stable: true, manual: false }, true, 'true', 'false'],
    [{ stable: false, manual: true }, true, 'false', 'true'],
  ])('handles for %j are hidden %s', (flags, hidden, stable, manual) => {
    const { render } = setup();
    render(with_receipt({ x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, flags));
    expect(overlay().hidden).toBe(false);
    expect(handles()).toEqual([hidden, hidden, hidden, hidden]);
    expect([overlay().dataset['stable'], overlay().dataset['manual'], overlay().dataset['editing']]).toEqual([stable, manual, 'false']);
  });

  it('hides the overlay without geometry or without a connected camera', () => {
    const { render } = setup();
    render(with_receipt({ x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, { stable: true, manual: true }));
    render(app_state((state) => { state.receiptDetection = with_receipt({ x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, { stable: true }).receiptDetection; }));
    expect(overlay().hidden).toBe(true);
    expect(handles()).toEqual([true, true, true, true]);
    render(connected());
    expect(overlay().hidden).toBe(true);
  });

  it('drags a corner, hands the camera bounds to the controller on release and ends the edit when it settles', async () => {
    const { render, stage, intents } = setup();
    let settle = () => {};
    intents.adjustReceiptRegion.mockImplementation(() => new Promise<void>((resolve) => { settle = resolve; }));
    give_box(stage, { width: 1000, height: 500 });
    render(with_receipt({ x: 0.1, y: 0.2, width: 0.4, height: 0.4 }, { stable: true, manual: true }));
    by_test_id(document.body, 'receipt-resize-handle-se').dispatchEvent(pointer('pointerdown', { clientX: 500, clientY: 300 }));
    window.dispatchEvent(pointer('pointermove', { clientX: 600, clientY: 350 }));
    expect([overlay().style.width, overlay().style.height, overlay().dataset['editing']]).toEqual(['50%', '50%', 'true']);
    window.dispatchEvent(pointer('pointerup'));
    expect(intents.adjustReceiptRegion).toHaveBeenCalledWith({ x: 0.1, y: 0.2, width: 0.5, height: 0.5 });
    expect(handles()).toEqual([true, true, true, true]);
    expect(overlay().style.width).toBe('50%');
    settle();
    await flush();
    expect([overlay().style.width, overlay().dataset['editing']]).toEqual(['40%', 'false']);
    expect(handles()).toEqual([false, false, false, false]);
  });

  it('in a mirrored preview, dragging the right-hand handle leftward moves the left edge in camera coordinates', () => {
    const { render, stage, intents } = setup();
    give_box(stage, { width: 1000, height: 1000 });
    render(with_receipt({ x: 0.1, y: 0.2, width: 0.3, height: 0.4 }, { stable: true, manual: true, mirror: true }));
    by_test_id(document.body, 'receipt-resize-handle-ne').dispatchEvent(pointer('pointerdown', { clientX: 900, clientY: 200 }));
    window.dispatchEvent(pointer('pointermove', { clientX: 800, clientY: 200 }));
    window.dispatchEvent(pointer('pointerup'));
    expect(intents.adjustReceiptRegion).toHaveBeenCalledWith({ x: 0.2, y: 0.2, width: 0.2, height: 0.4 });
  });

  it('starts no drag on an unstable frame and abandons one when the mirror setting changes', async () => {
    const { render, stage, intents } = setup();
    give_box(stage, { width: 1000, height: 1000 });
    render(with_receipt({ x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, { stable: false, manual: true }));
    by_test_id(document.body, 'receipt-resize-handle-se').dispatchEvent(pointer('pointerdown'));
    window.dispatchEvent(pointer('pointerup'));
    expect(intents.adjustReceiptRegion).not.toHaveBeenCalled();

    render(with_receipt({ x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, { stable: true, manual: true }));
    by_test_id(document.body, 'receipt-resize-handle-se').dispatchEvent(pointer('pointerdown'));
    window.dispatchEvent(pointer('pointermove', { clientX: 100, clientY: 100 }));
    render(with_receipt({ x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, { stable: true, manual: true, mirror: true }));
    window.dispatchEvent(pointer('pointerup'));
    expect(intents.adjustReceiptRegion).not.toHaveBeenCalled();
    expect([overlay().style.width, overlay().dataset['editing']]).toEqual(['50%', 'false']);
  });

  it('a settle after the edit was abandoned leaves the new state alone', async () => {
    const { render, stage, intents } = setup();
    let settle = () => {};
    intents.adjustReceiptRegion.mockImplementation(() => new Promise<void>((resolve) => { settle = resolve; }));
    give_box(stage, { width: 1000, height: 1000 });
    const manual = with_receipt({ x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, { stable: true, manual: true });
    render(manual);
    by_test_id(document.body, 'receipt-resize-handle-se').dispatchEvent(pointer('pointerdown'));
    window.dispatchEvent(pointer('pointermove', { clientX: 100, clientY: 0 }));
    window.dispatchEvent(pointer('pointerup'));
    render(app_state());
    render(manual);
    by_test_id(document.body, 'receipt-resize-handle-se').dispatchEvent(pointer('pointerdown'));
    window.dispatchEvent(pointer('pointermove', { clientX: -100, clientY: 0 }));
    settle();
    await flush();
    expect([overlay().style.width, overlay().dataset['editing']]).toEqual(['40%', 'true']);
  });
});

describe('photo preview', () => {
  function with_item(path = '/photos/20261214_100000.jpg') {
    const context = setup(connected());
    context.render(connected());
    const record = photo_record(path);
    const item = document.createElement('li');
    document.body.appendChild(item);
    context.panel.bindPhotoItem(record, item);
    return { ...context, record, item };
  }
  const image = () => by_test_id<HTMLImageElement>(document.body, 'history-preview');
  const status = () => by_test_id(document.body, 'history-preview-status');
  const viewport = () => by_test_id(document.body, 'history-preview-viewport');

  it('opens from an item, shows the photo once loaded and closes on a second activation', async () => {
    const { item, previews } = with_item();
    item.click();
    expect([viewport().hidden, image().hidden, status().hidden, status().textContent]).toEqual([false, true, false, '載入照片中…']);
    expect([image().alt, image().dataset['previewPath']]).toEqual(['20261214_100000.jpg 預覽', '/photos/20261214_100000.jpg']);
    expect(by_test_id(document.body, 'preview-file-name').textContent).toBe('20261214_100000.jpg');
    expect([item.classList.contains('is-previewing'), item.getAttribute('aria-current')]).toEqual([true, 'true']);
    await previews.settle(0);
    expect([image().hidden, image().getAttribute('src'), status().hidden]).toEqual([false, 'blob:photo-1', true]);
    item.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    expect([viewport().hidden, image().getAttribute('src'), previews.released]).toEqual([true, null, ['blob:photo-1']]);
    expect([item.classList.contains('is-previewing'), item.hasAttribute('aria-current')]).toEqual([false, false]);
    expect(by_test_id(document.body, 'preview-file-name').hidden).toBe(true);
  });

  it('releases a load that finishes after another photo was opened and shows nothing of it', async () => {
    const { item, panel, previews } = with_item();
    const other = document.createElement('li');
    panel.bindPhotoItem(photo_record('/photos/b.jpg'), other);
    item.click();
    other.click();
    await previews.settle(0);
    expect(previews.released).toEqual(['blob:photo-1']);
    expect(image().hidden).toBe(true);
    await previews.settle(1);
    expect(image().getAttribute('src')).toBe('blob:photo-2');
    expect(item.classList.contains('is-previewing')).toBe(false);
  });

  it('shows the failure text for a failed load and for an image that cannot be shown', async () => {
    const { item, previews } = with_item();
    item.click();
    await previews.settle(0, 'reject');
    expect([image().hidden, status().textContent]).toEqual([true, '無法載入照片，請確認檔案仍存在且可讀取。']);
    item.click();
    item.click();
    await previews.settle(1);
    image().dispatchEvent(new Event('error'));
    expect([image().hidden, status().textContent, previews.released]).toEqual([true, '無法載入照片，請確認檔案仍存在且可讀取。', ['blob:photo-2']]);
  });

  it('zooms by quarter steps within 100 % and 400 %, returning the pan to the centre at 100 %', async () => {
    const { item, previews } = with_item();
    item.click();
    await previews.settle(0);
    const level = by_test_id(document.body, 'history-preview-zoom-level');
    by_test_id(document.body, 'history-preview-zoom-out').click();
    expect([level.textContent, image().style.transform]).toEqual(['100%', 'translate3d(0px, 0px, 0) scale(1)']);
    for (let i = 0; i < 20; i += 1) by_test_id(document.body, 'history-preview-zoom-in').click();
    expect(level.textContent).toBe('400%');
    viewport().dispatchEvent(new WheelEvent('wheel', { deltaY: 40, cancelable: true }));
    expect(level.textContent).toBe('375%');
    viewport().dispatchEvent(new WheelEvent('wheel', { deltaY: -40, cancelable: true }));
    expect(level.textContent).toBe('400%');
    const gesture = (type: string, scale: number) => {
      const event = new Event(type, { cancelable: true });
      Object.assign(event, { scale });
      viewport().dispatchEvent(event);
    };
    gesture('gesturestart', 1);
    gesture('gesturechange', 0.5);
    expect(level.textContent).toBe('200%');
  });

  it('pans a zoomed photo within the zoomed area and not from the controls', async () => {
    const { item, previews } = with_item();
    item.click();
    await previews.settle(0);
    give_box(viewport(), { width: 400, height: 300 });
    by_test_id(document.body, 'history-preview-zoom-in').click();
    by_test_id(document.body, 'history-preview-zoom-in').click();
    viewport().dispatchEvent(pointer('pointerdown', { clientX: 100, clientY: 100 }));
    expect(viewport().classList.contains('is-dragging')).toBe(true);
    window.dispatchEvent(pointer('pointermove', { clientX: 400, clientY: 110 }));
    expect(image().style.transform).toBe('translate3d(100px, 10px, 0) scale(1.5)');
    window.dispatchEvent(pointer('pointerup'));
    expect(viewport().classList.contains('is-dragging')).toBe(false);
    by_test_id(document.body, 'history-preview-zoom-in').dispatchEvent(pointer('pointerdown'));
    expect(viewport().classList.contains('is-dragging')).toBe(false);
  });

  // Each way of zooming out: the pan kept from 200 % must shrink to the new, smaller limit.
  it.each([
    ['the zoom-out button', () => by_test_id(document.body, 'history-preview-zoom-out').click()],
    ['the wheel', () => viewport().dispatchEvent(new WheelEvent('wheel', { deltaY: 40, cancelable: true }))],
    ['a pinch', () => {
      for (const [type, scale] of [['gesturestart', 1], ['gesturechange', 0.875]] as const) {
        viewport().dispatchEvent(Object.assign(new Event(type, { cancelable: true }), { scale }));
      }
    }],
  ])('zooming out with %s keeps the pan within the smaller zoom', async (_way, zoomOut) => {
    const { item, previews } = with_item();
    item.click();
    await previews.settle(0);
    give_box(viewport(), { width: 400, height: 300 });
    for (let i = 0; i < 4; i += 1) by_test_id(document.body, 'history-preview-zoom-in').click();
    viewport().dispatchEvent(pointer('pointerdown', { clientX: 0, clientY: 0 }));
    window.dispatchEvent(pointer('pointermove', { clientX: -1000, clientY: 1000 }));
    window.dispatchEvent(pointer('pointerup'));
    expect(image().style.transform).toBe('translate3d(-200px, 150px, 0) scale(2)');
    zoomOut();
    expect(image().style.transform).toBe('translate3d(-150px, 112.5px, 0) scale(1.75)');
  });

  it('square mode makes the stage square while the photo is open', () => {
    const { item, stage } = with_item();
    item.click();
    const square = by_test_id(document.body, 'history-preview-square');
    square.click();
    expect([square.getAttribute('aria-pressed'), stage.style.getPropertyValue('--preview-ratio')]).toEqual(['true', '1 / 1']);
    by_test_id(document.body, 'history-preview-close').click();
    expect([square.getAttribute('aria-pressed'), stage.style.getPropertyValue('--preview-ratio')]).toEqual(['false', '4 / 3']);
  });

  it('closes when its record leaves the list, when its record changes and when the camera changes', async () => {
    const { item, panel, record, render } = with_item();
    item.click();
    panel.reconcilePhotos([record]);
    expect(viewport().hidden).toBe(false);
    panel.reconcilePhotos([{ ...record, work: { ...record.work, contentRevision: 2 } }]);
    expect(viewport().hidden).toBe(true);
    item.click();
    panel.reconcilePhotos([]);
    expect(viewport().hidden).toBe(true);
    item.click();
    render(connected((state) => { state.camera.selectedDeviceId = 'cam-2'; }));
    expect(viewport().hidden).toBe(true);
  });

  it('matches a path written with "\\\\" the same way on both sides', () => {
    const { item, panel, record } = with_item('/photos/收據\\20261214_100000.jpg');
    item.click();
    panel.reconcilePhotos([{ ...record }]);
    expect(viewport().hidden).toBe(false);
    panel.resetPhotoItems();
    const redrawn = document.createElement('li');
    panel.bindPhotoItem({ ...record }, redrawn);
    expect(redrawn.classList.contains('is-previewing')).toBe(true);
    redrawn.click();
    expect(viewport().hidden).toBe(true);
  });

  it('rebinding after resetPhotoItems drops the old bindings', () => {
    const { item, panel } = with_item();
    panel.resetPhotoItems();
    item.click();
    expect(viewport().hidden).toBe(true);
  });
});

describe('hover preview', () => {
  function hovering() {
    const context = setup();
    const record = photo_record('/photos/a.jpg');
    const item = document.createElement('li');
    document.body.appendChild(item);
    give_box(item, { left: 100, top: 200, width: 300, height: 40 });
    context.panel.bindPhotoItem(record, item);
    const hover = by_test_id<HTMLImageElement>(document.body, 'recent-photo-hover-preview');
    return { ...context, item, hover };
  }

  it('shows after 250 ms beside the item at twice its height and hides when left', async () => {
    const { item, hover, previews } = hovering();
    item.dispatchEvent(new MouseEvent('mouseenter'));
    vi.advanceTimersByTime(249);
    expect(hover.hidden).toBe(true);
    vi.advanceTimersByTime(1);
    expect([hover.hidden, hover.alt, hover.style.maxWidth, hover.style.left]).toEqual([false, 'a.jpg 懸停預覽', '80px', '410px']);
    await previews.settle(0);
    expect(hover.getAttribute('src')).toBe('blob:photo-1');
    item.dispatchEvent(new MouseEvent('mouseleave'));
    expect([hover.hidden, hover.getAttribute('src'), hover.style.left, previews.released]).toEqual([true, null, '', ['blob:photo-1']]);
  });

  it('releases a load that finishes after the item was left, and hides on a scroll', async () => {
    const { item, hover, previews } = hovering();
    item.dispatchEvent(new MouseEvent('mouseenter'));
    vi.advanceTimersByTime(250);
    item.dispatchEvent(new MouseEvent('mouseleave'));
    await previews.settle(0);
    expect([hover.hidden, previews.released]).toEqual([true, ['blob:photo-1']]);
    item.dispatchEvent(new MouseEvent('mouseenter'));
    vi.advanceTimersByTime(250);
    document.dispatchEvent(new Event('scroll'));
    expect(hover.hidden).toBe(true);
  });

  it('is not shown for an item left before the delay', () => {
    const { item, hover, previews } = hovering();
    item.dispatchEvent(new MouseEvent('mouseenter'));
    item.dispatchEvent(new MouseEvent('mouseleave'));
    vi.advanceTimersByTime(500);
    expect([hover.hidden, previews.pending.length]).toEqual([true, 0]);
  });
});

describe('dispose', () => {
  it('removes the panel and the hover image, releases the open photo and stops listening', async () => {
    const { host, panel, previews, intents, render, stage } = setup();
    render(with_receipt({ x: 0.1, y: 0.1, width: 0.5, height: 0.5 }, { stable: true, manual: true }));
    const item = document.createElement('li');
    panel.bindPhotoItem(photo_record('/photos/a.jpg'), item);
    item.click();
    await previews.settle(0);
    give_box(stage, { width: 100, height: 100 });
    const handle = by_test_id(document.body, 'receipt-resize-handle-se');
    panel.dispose();
    panel.dispose();
    expect([host.children.length, document.querySelector('[data-testid="recent-photo-hover-preview"]'), previews.released])
      .toEqual([0, null, ['blob:photo-1']]);
    handle.dispatchEvent(pointer('pointerdown'));
    window.dispatchEvent(pointer('pointerup'));
    item.click();
    expect([intents.adjustReceiptRegion.mock.calls.length, previews.pending.length]).toEqual([0, 1]);
  });
});

describe('placement and stage width', () => {
  it.each([
    ['right of the item', { left: 100, top: 200, width: 300, height: 40 }, { width: 80, height: 80 }, { left: 410, top: 180 }],
    ['left when the right overflows', { left: 900, top: 200, width: 300, height: 40 }, { width: 80, height: 80 }, { left: 810, top: 180 }],
    ['kept inside the top margin', { left: 100, top: 0, width: 300, height: 20 }, { width: 40, height: 40 }, { left: 410, top: 8 }],
    ['kept inside the bottom margin', { left: 100, top: 750, width: 300, height: 40 }, { width: 80, height: 80 }, { left: 410, top: 712 }],
    ['wider than the window', { left: 0, top: 100, width: 100, height: 40 }, { width: 2000, height: 80 }, { left: 8, top: 80 }],
  ])('hover image %s', (_name, item, image, expected) => {
    const box = { ...item, x: item.left, y: item.top, right: item.left + item.width, bottom: item.top + item.height, toJSON: () => ({}) };
    expect(hover_position(box as DOMRect, image, { width: 1200, height: 800 })).toEqual(expected);
  });

  it('writes the stage width from the resize observer to the panel, until disposed', () => {
    let report: ResizeObserverCallback = () => {};
    const disconnect = vi.fn();
    const host = document.createElement('div');
    const panel = new PreviewPanel(host, {
      video: document.createElement('video'), intents: view_intents(), previews: new ScriptedPreviews(), getState: () => app_state(),
      clock: system_clock,
      createResizeObserver: (callback) => {
        report = callback;
        return { observe: vi.fn(), unobserve: vi.fn(), disconnect } as unknown as ResizeObserver;
      },
    });
    report([{ contentRect: { width: 640.6 } } as ResizeObserverEntry], {} as ResizeObserver);
    expect(panel.sectionElement().style.getPropertyValue('--preview-stage-width')).toBe('641px');
    panel.dispose();
    expect(disconnect).toHaveBeenCalledTimes(1);
  });

  it('Space on the item opens the photo; keys from inside the item do not', () => {
    const { panel } = setup();
    const item = document.createElement('li');
    const inner = document.createElement('button');
    item.appendChild(inner);
    document.body.appendChild(item);
    panel.bindPhotoItem(photo_record('/photos/a.jpg'), item);
    inner.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true }));
    expect(by_test_id(document.body, 'history-preview-viewport').hidden).toBe(true);
    const space = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
    item.dispatchEvent(space);
    expect([by_test_id(document.body, 'history-preview-viewport').hidden, space.defaultPrevented]).toEqual([false, true]);
  });
});
