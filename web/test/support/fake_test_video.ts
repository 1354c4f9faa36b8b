// A video element, canvas and document in memory for the test-video playback: metadata,
// playing, the film's time, presented frames, errors and the end of the file are driven by the test.
import type { CameraStream, CameraTrack } from "../../src/camera/media_types";
import type {
  TestVideoCanvas,
  TestVideoContext,
  TestVideoDocument,
  TestVideoElement,
} from "../../src/camera/test_video_playback";

export class Listeners {
  private readonly byType = new Map<string, Set<() => void>>();
  add(type: string, listener: () => void): void {
    const set = this.byType.get(type) ?? new Set();
    set.add(listener);
    this.byType.set(type, set);
  }
  remove(type: string, listener: () => void): void {
    this.byType.get(type)?.delete(listener);
  }
  fire(type: string): void {
    for (const listener of [...(this.byType.get(type) ?? [])]) listener();
  }
  count(type: string): number {
    return this.byType.get(type)?.size ?? 0;
  }
}

export class FakeVideoElement implements TestVideoElement {
  muted = false;
  playsInline = false;
  preload = "";
  crossOrigin: string | null = null;
  src = "";
  readyState = 0;
  videoWidth = 0;
  videoHeight = 0;
  ended = false;
  paused = true;
  /** Every position the film was sought to. */
  readonly seeks: number[] = [];
  private position = 0;
  style = { cssText: "" };
  loads = 0;
  removed = false;
  removedAttributes: string[] = [];
  /** How play() answers: at once, with a failure, or never. */
  playBehaviour: "ok" | "reject" | "hang" = "ok";
  readonly listeners = new Listeners();
  private frameCallbacks = new Map<number, () => void>();
  private nextHandle = 0;

  get currentTime(): number {
    return this.position;
  }
  set currentTime(value: number) {
    this.position = value;
    this.seeks.push(value);
  }
  addEventListener(type: string, listener: () => void): void {
    this.listeners.add(type, listener);
  }
  removeEventListener(type: string, listener: () => void): void {
    this.listeners.remove(type, listener);
  }
  play(): Promise<void> {
    if (this.playBehaviour === "hang") return new Promise(() => {});
    if (this.playBehaviour === "reject") return Promise.reject(Object.assign(new Error("no"), { name: "NotSupportedError" }));
    this.paused = false;
    this.readyState = Math.max(this.readyState, 4);
    return Promise.resolve();
  }
  pause(): void {
    this.paused = true;
  }
  removeAttribute(name: string): void {
    this.removedAttributes.push(name);
    if (name === "src") this.src = "";
  }
  load(): void {
    this.loads += 1;
  }
  remove(): void {
    this.removed = true;
  }
  requestVideoFrameCallback(callback: () => void): number {
    const handle = ++this.nextHandle;
    this.frameCallbacks.set(handle, callback);
    return handle;
  }
  cancelVideoFrameCallback(handle: number): void {
    this.frameCallbacks.delete(handle);
  }

  loadMetadata(width: number, height: number): void {
    this.videoWidth = width;
    this.videoHeight = height;
    this.readyState = 1;
    this.listeners.fire("loadedmetadata");
  }
  /** The film plays on by `seconds` without a frame presented to the callbacks (they came late). */
  advance(seconds: number): void {
    this.position += seconds;
  }
  /** The film plays on by a frame (of 15 a second) and presents it to every waiting frame callback. */
  presentFrame(): void {
    this.position += 1 / 15;
    const waiting = [...this.frameCallbacks.values()];
    this.frameCallbacks.clear();
    for (const callback of waiting) callback();
  }
  pendingFrames(): number {
    return this.frameCallbacks.size;
  }
  fail(): void {
    this.listeners.fire("error");
  }
  finish(): void {
    this.ended = true;
    this.listeners.fire("ended");
  }
}

export class FakeCanvasTrack implements CameraTrack {
  readonly kind = "video";
  readyState: "live" | "ended" = "live";
  readonly listeners = new Listeners();
  stop(): void {
    this.readyState = "ended";
  }
  addEventListener(type: "ended", listener: () => void): void {
    this.listeners.add(type, listener);
  }
  removeEventListener(type: "ended", listener: () => void): void {
    this.listeners.remove(type, listener);
  }
  /** The platform ends the track (the source went away). */
  end(): void {
    this.readyState = "ended";
    this.listeners.fire("ended");
  }
}

export class FakeCanvasStream implements CameraStream {
  constructor(readonly tracks: FakeCanvasTrack[]) {}
  getTracks(): CameraTrack[] {
    return this.tracks;
  }
  getVideoTracks(): CameraTrack[] {
    return this.tracks;
  }
}

export type PaintOp = { op: "draw"; width: number; height: number } | { op: "fill"; style: unknown; width: number; height: number };

export class FakeCanvasContext implements TestVideoContext {
  fillStyle: unknown = "";
  readonly ops: PaintOp[] = [];
  /** Thrown by the next drawImage calls while set. */
  drawFailure: Error | null = null;
  drawImage(_image: unknown, _dx: number, _dy: number, dw: number, dh: number): void {
    if (this.drawFailure !== null) throw this.drawFailure;
    this.ops.push({ op: "draw", width: dw, height: dh });
  }
  fillRect(_x: number, _y: number, width: number, height: number): void {
    this.ops.push({ op: "fill", style: this.fillStyle, width, height });
  }
}

export class FakeVideoCanvas implements TestVideoCanvas {
  width = 300;
  height = 150;
  readonly context = new FakeCanvasContext();
  hasContext = true;
  trackCount = 1;
  stream: FakeCanvasStream | null = null;
  captureStream?: () => CameraStream = () => {
    this.stream = new FakeCanvasStream(Array.from({ length: this.trackCount }, () => new FakeCanvasTrack()));
    return this.stream;
  };
  getContext(): FakeCanvasContext | null {
    return this.hasContext ? this.context : null;
  }
}

export class FakeVideoDocument implements TestVideoDocument {
  readonly video = new FakeVideoElement();
  readonly canvas = new FakeVideoCanvas();
  readonly body: FakeVideoElement[] = [];
  createVideo(): FakeVideoElement {
    return this.video;
  }
  createCanvas(): FakeVideoCanvas {
    return this.canvas;
  }
  appendToBody(element: TestVideoElement): void {
    this.body.push(element as FakeVideoElement);
  }
}
