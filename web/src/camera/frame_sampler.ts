// Samples the preview on a repeating timer into small luma and chroma planes. A run's first
// sample is taken at once (the preview already shows a frame when sampling starts), and a run
// may change its period (`retime`) without starting over. Sample
// processing never overlaps: a tick that comes while listeners are busy is not dropped but
// taken as soon as they finish, never sooner than one interval after the previous sample, and
// the timer restarts from there (the detectors count samples, so a lost tick would stretch
// their wait by a whole interval). A video
// frame that drew nothing (the canvas stays transparent, as WebKit leaves it for very large
// video frames) is no picture: the first of a run is reported, and from then on the run reads
// the decoded frames instead where the platform can (a sample is dropped where it cannot).
import type { Clock, TimerHandle } from "../platform/clock";
import type { CanvasFactory, FrameCanvas } from "./canvas_factory";
import { sample_decoded_frame, type VideoFrameReader } from "./decoded_frame";
import { probe_points } from "./drawn_probes";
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

/** True when the RGBA pixels are transparent at every probe: nothing was drawn into them. */
export function nothing_drawn_in(rgba: ArrayLike<number>, width: number, height: number): boolean {
  return probe_points(width, height).every(([x, y]) => rgba[(y * width + x) * 4 + 3] === 0);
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
  private decodedTold = false;
  /** This run samples decoded frames: its video drew nothing into the canvas, and they could be read. */
  private decoding = false;
  private readonly listeners = new Set<SampleListener>();

  constructor(
    private readonly createCanvas: CanvasFactory,
    /** Sample times come from its monotonic clock, the one the capture coordinator uses. */
    private readonly clock: Clock,
    /** Told once per run (start to stop) when the video drew nothing into a sample. */
    private readonly onNothingDrawn: (size: { width: number; height: number }) => void = () => {},
    private readonly readFrame: VideoFrameReader | null = null,
    /** Told once per run how the first decoded frame was read (its format and size, or why not), as a log identifier. */
    private readonly onFirstDecoded: (outcome: { read: boolean; detail: string }) => void = () => {},
    /** What to draw for the video's picture (a test-video camera's own canvas). */
    private readonly sourceOf: (video: SamplerVideo) => unknown = (video) => video,
  ) {}

  start(video: SamplerVideo, configuration: SamplerConfiguration): void {
    this.clear_timer();
    this.video = video;
    this.configuration = { ...configuration };
    this.generation += 1;
    this.nothingDrawnTold = false;
    this.decodedTold = false;
    this.decoding = false;
    this.missed = false;
    this.lastSampleAt = Number.NEGATIVE_INFINITY;
    this.restart_from_last_sample();
  }

  /**
   * A new period for the running run: the next sample comes one new interval after the last one
   * (at once when that is past), then every interval.
   */
  retime(intervalMs: number): void {
    const configuration = this.configuration;
    if (configuration === null || configuration.sampleIntervalMs === intervalMs) return;
    configuration.sampleIntervalMs = intervalMs;
    this.restart_from_last_sample();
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

  /** The next sample one interval after the last one (at once when that is past), then the interval again. */
  private restart_from_last_sample(): void {
    const configuration = this.configuration;
    if (configuration === null) return;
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
    if (!this.decoding) {
      const drawn = this.draw(video, width, height);
      if (drawn !== undefined) {
        if (drawn !== null) this.emit({ width, height, ...to_luma_chroma(drawn, width, height), timestampMs: this.clock.monotonic() });
        return;
      }
      if (!this.nothingDrawnTold) {
        this.nothingDrawnTold = true;
        this.onNothingDrawn({ width: video.videoWidth, height: video.videoHeight });
      }
      if (this.readFrame === null) return;
      this.decoding = true;
    }
    this.sample_decoded(this.readFrame!, video, width, height);
  }

  /** The drawn RGBA pixels; null without a context, undefined when nothing was drawn. */
  private draw(video: SamplerVideo, width: number, height: number): Uint8ClampedArray | null | undefined {
    const canvas = this.canvas ?? this.createCanvas();
    this.canvas = canvas;
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (context === null) return null;
    context.drawImage(this.sourceOf(video), 0, 0, width, height);
    const { data } = context.getImageData(0, 0, width, height);
    return nothing_drawn_in(data, width, height) ? undefined : data;
  }

  private sample_decoded(readFrame: VideoFrameReader, video: SamplerVideo, width: number, height: number): void {
    const generation = this.generation;
    this.pending = true;
    const tell = (read: boolean, detail: string) => {
      if (this.decodedTold || generation !== this.generation) return;
      this.decodedTold = true;
      this.onFirstDecoded({ read, detail });
    };
    readFrame(video, (reason) => tell(false, reason)).then((frame) => {
      if (generation !== this.generation) return this.settle(generation);
      // Without a decoded frame the next tick draws again: the fault may have passed.
      if (frame === null) {
        this.decoding = false;
        return this.settle(generation);
      }
      tell(true, `${frame.format}_${frame.width}x${frame.height}_${frame.colorSpace.matrix ?? "unnamed"}`);
      const timestampMs = this.clock.monotonic();
      this.emit({ width, height, ...sample_decoded_frame(frame, width, height), timestampMs });
    }, () => this.settle(generation));
  }

  private emit(sample: FrameSample): void {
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
      this.settle(this.generation);
      return;
    }
    const generation = this.generation;
    void Promise.allSettled(waits).then(() => this.settle(generation));
  }

  /** The sample's work is done: a tick missed meanwhile is taken now (no sooner than an interval after the last sample). */
  private settle(generation: number): void {
    this.pending = false;
    if (!this.missed || generation !== this.generation) return;
    this.missed = false;
    this.restart_from_last_sample();
  }
}

function is_thenable(value: unknown): value is PromiseLike<unknown> {
  return value !== null && typeof value === "object" && typeof (value as { then?: unknown }).then === "function";
}
