// Samples the preview on a repeating timer into small luma and chroma planes. Sample
// processing never overlaps: a tick that comes while listeners are busy is not dropped but
// taken as soon as they finish, never sooner than one interval after the previous sample, and
// the timer restarts from there (the detectors count samples, so a lost tick would stretch
// their wait by a whole interval). A video
// frame that drew nothing (the canvas stays transparent, as WebKit leaves it for very large
// video frames) is no picture: it is dropped, and the first of a run is reported.
import type { Clock, TimerHandle } from "../platform/clock";
import type { CanvasFactory, FrameCanvas } from "./canvas_factory";
import type { FrameSample } from "./frame_sample";
import { to_luma_chroma } from "./luma_chroma";

export interface SamplerVideo {
  readonly videoWidth: number;
  readonly videoHeight: number;
}

export interface SamplerConfiguration {
  sampleIntervalMs: number;
  comparisonWidth: number;
}

export type SampleListener = (sample: FrameSample) => unknown;

/** Probe points (shares of width and height); a drawn frame is opaque at every one. */
const DRAWN_PROBES: ReadonlyArray<readonly [number, number]> = [[0.5, 0.5], [0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]];

/** True when the RGBA pixels are transparent at every probe: nothing was drawn into them. */
export function nothing_drawn_in(rgba: ArrayLike<number>, width: number, height: number): boolean {
  return DRAWN_PROBES.every(([fx, fy]) => rgba[(Math.floor(height * fy) * width + Math.floor(width * fx)) * 4 + 3] === 0);
}

/** The sample's size for a video: the comparison width and the video's aspect ratio. */
export function sample_size(videoWidth: number, videoHeight: number, comparisonWidth: number): { width: number; height: number } {
  return { width: comparisonWidth, height: Math.max(1, Math.round((videoHeight * comparisonWidth) / videoWidth)) };
}

export class FrameSampler {
  private video: SamplerVideo | null = null;
  private configuration: SamplerConfiguration | null = null;
  private timer: TimerHandle | null = null;
  private generation = 0;
  private pending = false;
  /** A tick came while the listeners were busy. */
  private missed = false;
  private lastSampleAt = 0;
  /** The timer is a one-off timeout (a restart after missed ticks) rather than the interval. */
  private timerIsTimeout = false;
  private canvas: FrameCanvas | null = null;
  private nothingDrawnTold = false;
  private readonly listeners = new Set<SampleListener>();

  constructor(
    private readonly createCanvas: CanvasFactory,
    /** Sample times come from its monotonic clock, the one the capture coordinator uses. */
    private readonly clock: Clock,
    /** Told once per run (start to stop) when the video drew nothing into a sample. */
    private readonly onNothingDrawn: (size: { width: number; height: number }) => void = () => {},
  ) {}

  start(video: SamplerVideo, configuration: SamplerConfiguration): void {
    this.clear_timer();
    this.video = video;
    this.configuration = { ...configuration };
    this.generation += 1;
    this.nothingDrawnTold = false;
    this.missed = false;
    this.start_interval(this.generation, configuration.sampleIntervalMs);
  }

  stop(): void {
    this.generation += 1;
    this.clear_timer();
    this.video = null;
    this.configuration = null;
  }

  onSample(listener: SampleListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  isRunning(): boolean {
    return this.timer !== null;
  }

  private clear_timer(): void {
    if (this.timer === null) return;
    if (this.timerIsTimeout) this.clock.clearTimeout(this.timer);
    else this.clock.clearInterval(this.timer);
    this.timer = null;
  }

  private start_interval(generation: number, intervalMs: number): void {
    this.timerIsTimeout = false;
    this.timer = this.clock.setInterval(() => {
      if (generation === this.generation) this.tick();
    }, intervalMs);
  }

  /** After missed ticks: the next sample one interval after the last one (at once when that is past), then the interval again. */
  private restart_after_missed(): void {
    const configuration = this.configuration;
    if (configuration === null || this.timer === null) return;
    const generation = this.generation;
    const interval = configuration.sampleIntervalMs;
    const delay = Math.max(0, this.lastSampleAt + interval - this.clock.monotonic());
    this.clear_timer();
    this.timerIsTimeout = true;
    this.timer = this.clock.setTimeout(() => {
      if (generation !== this.generation) return;
      this.start_interval(generation, interval);
      this.tick();
    }, delay);
  }

  private tick(): void {
    const video = this.video;
    const configuration = this.configuration;
    if (video === null || configuration === null) return;
    if (this.pending) {
      this.missed = true;
      return;
    }
    if (!(video.videoWidth > 0) || !(video.videoHeight > 0)) return;
    const { width, height } = sample_size(video.videoWidth, video.videoHeight, configuration.comparisonWidth);
    const canvas = this.canvas ?? this.createCanvas();
    this.canvas = canvas;
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (context === null) return;
    context.drawImage(video, 0, 0, width, height);
    const { data } = context.getImageData(0, 0, width, height);
    if (nothing_drawn_in(data, width, height)) {
      if (!this.nothingDrawnTold) {
        this.nothingDrawnTold = true;
        this.onNothingDrawn({ width: video.videoWidth, height: video.videoHeight });
      }
      return;
    }
    const { grayscale, chroma } = to_luma_chroma(data, width, height);
    const sample: FrameSample = { width, height, grayscale, chroma, timestampMs: this.clock.monotonic() };
    this.lastSampleAt = sample.timestampMs;

    this.pending = true;
    const waits: Promise<unknown>[] = [];
    for (const listener of [...this.listeners]) {
      try {
        const returned = listener(sample);
        if (is_thenable(returned)) waits.push(Promise.resolve(returned));
      } catch {
        // A failing listener must not stop sampling for the others.
      }
    }
    if (waits.length === 0) {
      this.pending = false;
      return;
    }
    const generation = this.generation;
    void Promise.allSettled(waits).then(() => {
      this.pending = false;
      if (!this.missed || generation !== this.generation) return;
      this.missed = false;
      this.restart_after_missed();
    });
  }
}

function is_thenable(value: unknown): value is PromiseLike<unknown> {
  return value !== null && typeof value === "object" && typeof (value as { then?: unknown }).then === "function";
}
