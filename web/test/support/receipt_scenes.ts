// Synthetic RGBA camera pictures: a dark or patterned table, a tilted light receipt with lines of
// print, a hand. Used by the detector units and the benchmarks (text texture and tilt matter there).
import type { FrameSample } from "../../src/camera/frame_sample";
import { to_luma_chroma } from "../../src/camera/luma_chroma";
import type { Point } from "../../src/detect/types";

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

export interface SceneReceipt {
  /** Corners in pixels, clockwise from top-left. */
  corners: [Point, Point, Point, Point];
  paper?: Rgb;
  ink?: Rgb;
  /** Lines of print; none gives a blank sheet. */
  printed?: boolean;
  /** A printed code (dense dark modules) over this span of the receipt, u and v in 0..1. */
  code?: { u0: number; v0: number; u1: number; v1: number };
  /**
   * Crumpled: crease lines across the paper (u, v in 0..1, through a point at an angle), each
   * facet lit `shade` more or less on one side and tinted `tint` steps warmer or cooler (light
   * from the table and the room falls on the facets at different angles).
   */
  creases?: ReadonlyArray<{ u: number; v: number; angle: number; shade: number; tint: number }>;
  /** A red stamp's ring printed over the paper, in pixels of the scene. */
  stamp?: { x: number; y: number; radius: number; stroke: number };
  /**
   * A lamp's highlight on the glossy paper: a streak along the segment from (x0, y0) to (x1, y1)
   * in pixels of the scene, `strength` of the way to white on its line, fading out `width` from it.
   */
  glare?: { x0: number; y0: number; x1: number; y1: number; width: number; strength: number };
}

/** A tablecloth's print, in pixels of the scene; painted anti-aliased as a camera sees it. */
export type TablePattern =
  | { kind: "gingham"; cell: number; colour: Rgb; ground?: Rgb }
  | { kind: "checks"; cell: number; colour: Rgb; ground: Rgb }
  | { kind: "stripes"; width: number; colour: Rgb; ground: Rgb; vertical?: boolean; slant?: number }
  | { kind: "floral"; spacing: number; colour: Rgb; ground: Rgb }
  | { kind: "wood"; period: number; colour: Rgb; ground: Rgb };

export interface SceneSpec {
  width: number;
  height: number;
  table?: Rgb;
  pattern?: TablePattern;
  receipt?: SceneReceipt;
  /** A dark blob (a hand) as a box in pixels; skin of a hand in the table's light unless coloured otherwise. */
  hand?: { x: number; y: number; width: number; height: number; colour?: Rgb };
  /** A coloured card lying on the table (under the receipt where they overlap), as a box in pixels. */
  card?: { x: number; y: number; width: number; height: number; colour: Rgb };
  /** Multiplies every colour (auto exposure). */
  gain?: number;
  /** Multiplies each channel: the camera's white balance gone astray (a warm cast lowers blue). */
  cast?: Rgb;
  /**
   * A lamp to one side: the light falls linearly from 1 at the right edge to `left` at the
   * left edge, over the table and the paper alike.
   */
  falloff?: { left: number };
  /** Sensor noise: up to ± amplitude on every channel, different for every seed (frame). */
  noise?: { amplitude: number; seed: number };
}

const TABLE: Rgb = { r: 70, g: 60, b: 55 };
const PAPER: Rgb = { r: 236, g: 234, b: 228 };
const INK: Rgb = { r: 30, g: 30, b: 35 };
const SKIN: Rgb = { r: 150, g: 100, b: 80 };
const STAMP: Rgb = { r: 200, g: 40, b: 50 };

function inside(corners: readonly Point[], x: number, y: number): boolean {
  let sign = 0;
  for (let i = 0; i < 4; i += 1) {
    const a = corners[i]!;
    const b = corners[(i + 1) % 4]!;
    const cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    const s = Math.sign(cross);
    if (s === 0) continue;
    if (sign === 0) sign = s;
    else if (s !== sign) return false;
  }
  return true;
}

/** Position (u, v) in 0..1 inside the receipt for bilinear corners (good enough for print). */
function receipt_uv(c: readonly Point[], x: number, y: number): [number, number] {
  const top = c[0]!.y + ((c[1]!.y - c[0]!.y) * (x - c[0]!.x)) / Math.max(1, c[1]!.x - c[0]!.x);
  const bottom = c[3]!.y + ((c[2]!.y - c[3]!.y) * (x - c[3]!.x)) / Math.max(1, c[2]!.x - c[3]!.x);
  const left = c[0]!.x + ((c[3]!.x - c[0]!.x) * (y - c[0]!.y)) / Math.max(1, c[3]!.y - c[0]!.y);
  const right = c[1]!.x + ((c[2]!.x - c[1]!.x) * (y - c[1]!.y)) / Math.max(1, c[2]!.y - c[1]!.y);
  return [(x - left) / Math.max(1, right - left), (y - top) / Math.max(1, bottom - top)];
}

function is_print(u: number, v: number): boolean {
  if (u < 0.1 || u > 0.9 || v < 0.08 || v > 0.92) return false;
  const line = Math.floor(v * 30);
  if (line % 3 === 2) return false;
  const lineLength = 0.75 + 0.25 * (((line * 7919) % 13) / 13);
  if (u > 0.1 + lineLength * 0.8) return false;
  // Characters: dark glyph cells separated by gaps.
  return Math.floor(u * 50) % 2 === 0;
}

const WHITE: Rgb = { r: 240, g: 238, b: 234 };

function mix(a: Rgb, b: Rgb, share: number): Rgb {
  return { r: a.r + (b.r - a.r) * share, g: a.g + (b.g - a.g) * share, b: a.b + (b.b - a.b) * share };
}

/** A small deterministic hash in 0..1 for the floral print's placement. */
function hash01(i: number, j: number): number {
  const h = Math.sin(i * 127.1 + j * 311.7) * 43758.5453;
  return h - Math.floor(h);
}

function pattern_at(pattern: TablePattern, x: number, y: number): Rgb {
  switch (pattern.kind) {
    case "gingham": {
      // Woven bands of one colour both ways: where they cross the colour is full, half where one passes.
      const across = Math.floor(y / pattern.cell) % 2 === 1;
      const down = Math.floor(x / pattern.cell) % 2 === 1;
      const share = (across ? 0.5 : 0) + (down ? 0.5 : 0);
      return mix(pattern.ground ?? WHITE, pattern.colour, share);
    }
    case "checks":
      return (Math.floor(x / pattern.cell) + Math.floor(y / pattern.cell)) % 2 === 0 ? pattern.ground : pattern.colour;
    case "stripes": {
      // `slant`: the stripes lean this many pixels across per pixel along them (a cloth laid askew).
      const across = pattern.vertical === true ? x + (pattern.slant ?? 0) * y : y + (pattern.slant ?? 0) * x;
      return Math.floor(across / pattern.width) % 2 === 0 ? pattern.ground : pattern.colour;
    }
    case "wood": {
      // Grain: wavy bands of the darker colour along the planks, each plank's grain offset.
      const plank = Math.floor(y / (pattern.period * 6));
      const wave = Math.sin((x / (pattern.period * 9) + hash01(plank, 1) * 6) * Math.PI * 2) * pattern.period * 0.6;
      const band = 0.5 + 0.5 * Math.sin(((y + wave) / pattern.period) * Math.PI * 2);
      return mix(pattern.ground, pattern.colour, band ** 3);
    }
    case "floral": {
      const s = pattern.spacing;
      const i = Math.floor(x / s);
      const j = Math.floor(y / s);
      const cx = (i + 0.25 + 0.5 * hash01(i, j)) * s;
      const cy = (j + 0.25 + 0.5 * hash01(j + 7, i + 3)) * s;
      const dx = x - cx;
      const dy = y - cy;
      const r = Math.hypot(dx, dy);
      if (r < s * 0.09) return { r: 235, g: 200, b: 60 };
      // Five petals round the heart.
      const petal = s * (0.22 + 0.12 * Math.cos(5 * Math.atan2(dy, dx) + hash01(i, j) * 6));
      return r < petal ? pattern.colour : pattern.ground;
    }
  }
}

const GLARE: Rgb = { r: 255, g: 255, b: 252 };

/** How far towards white the highlight lifts the paper at (x, y): full on the streak's line, none `width` from it. */
function glare_share(glare: NonNullable<SceneReceipt["glare"]>, x: number, y: number): number {
  const dx = glare.x1 - glare.x0;
  const dy = glare.y1 - glare.y0;
  const along = Math.max(0, Math.min(1, ((x - glare.x0) * dx + (y - glare.y0) * dy) / Math.max(1e-9, dx * dx + dy * dy)));
  const off = Math.hypot(x - (glare.x0 + along * dx), y - (glare.y0 + along * dy)) / glare.width;
  return off >= 1 ? 0 : glare.strength * (1 - off * off);
}

/** The paper's colour on one side of a crease: lit and tinted by the facet's own angle. */
function facet_colour(colour: Rgb, crease: NonNullable<SceneReceipt["creases"]>[number], u: number, v: number): Rgb {
  const side = Math.sign((u - crease.u) * Math.sin(crease.angle) - (v - crease.v) * Math.cos(crease.angle)) || 1;
  const k = 1 + side * crease.shade;
  const t = side * crease.tint;
  return { r: colour.r * k + t, g: colour.g * k, b: colour.b * k - t };
}

function colour_at(spec: SceneSpec, x: number, y: number): Rgb {
  let colour = spec.pattern === undefined ? spec.table ?? TABLE : pattern_at(spec.pattern, x, y);
  const card = spec.card;
  if (card !== undefined && x >= card.x && x < card.x + card.width && y >= card.y && y < card.y + card.height) colour = card.colour;
  const receipt = spec.receipt;
  if (receipt !== undefined && inside(receipt.corners, x, y)) {
    colour = receipt.paper ?? PAPER;
    const [u, v] = receipt_uv(receipt.corners, x, y);
    for (const crease of receipt.creases ?? []) colour = facet_colour(colour, crease, u, v);
    if (receipt.printed !== false && is_print(u, v)) colour = receipt.ink ?? INK;
    const stamp = receipt.stamp;
    if (stamp !== undefined && Math.abs(Math.hypot(x - stamp.x, y - stamp.y) - stamp.radius) <= stamp.stroke / 2) {
      colour = STAMP;
    }
    if (receipt.glare !== undefined) colour = mix(colour, GLARE, glare_share(receipt.glare, x, y));
    const code = receipt.code;
    if (code !== undefined && u >= code.u0 && u < code.u1 && v >= code.v0 && v < code.v1) {
      // Modules of about three pixels, three in four dark: the print joins whatever dark touches it.
      const dark = hash01(Math.floor(x / 3), Math.floor(y / 3)) < 0.75;
      colour = dark ? receipt.ink ?? INK : receipt.paper ?? PAPER;
    }
  }
  const hand = spec.hand;
  if (hand !== undefined && x >= hand.x && x < hand.x + hand.width && y >= hand.y && y < hand.y + hand.height) {
    colour = hand.colour ?? SKIN;
  }
  return colour;
}

// A patterned scene is sampled four times a pixel, as a camera's optics and a downscale blend edges.
const ANTIALIAS = [0.25, 0.75] as const;

export function render_rgba(spec: SceneSpec): Uint8ClampedArray {
  const { width, height } = spec;
  const out = new Uint8ClampedArray(width * height * 4);
  const gain = spec.gain ?? 1;
  const cast = spec.cast ?? { r: 1, g: 1, b: 1 };
  const smooth = spec.pattern !== undefined;
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      let colour: Rgb;
      if (smooth) {
        let r = 0;
        let g = 0;
        let b = 0;
        for (const fy of ANTIALIAS) {
          for (const fx of ANTIALIAS) {
            const c = colour_at(spec, x + fx, y + fy);
            r += c.r;
            g += c.g;
            b += c.b;
          }
        }
        colour = { r: r / 4, g: g / 4, b: b / 4 };
      } else {
        colour = colour_at(spec, x + 0.5, y + 0.5);
      }
      const i = (y * width + x) * 4;
      const light = spec.falloff === undefined ? 1 : spec.falloff.left + ((1 - spec.falloff.left) * (x + 0.5)) / width;
      const grain = spec.noise === undefined ? 0 : (hash01(x + spec.noise.seed * 997, y) - 0.5) * 2 * spec.noise.amplitude;
      out[i] = colour.r * cast.r * gain * light + grain;
      out[i + 1] = colour.g * cast.g * gain * light + grain;
      out[i + 2] = colour.b * cast.b * gain * light + grain;
      out[i + 3] = 255;
    }
  }
  return out;
}

/** The tablecloths people photograph receipts on, at the sampler's scale (320 pixels wide). */
export const PATTERNED_TABLES: ReadonlyArray<readonly [string, TablePattern]> = [
  ["red gingham", { kind: "gingham", cell: 6, colour: { r: 200, g: 30, b: 40 } }],
  ["coarse blue gingham", { kind: "gingham", cell: 14, colour: { r: 40, g: 70, b: 160 } }],
  ["navy and cream checks", { kind: "checks", cell: 10, colour: { r: 40, g: 50, b: 110 }, ground: { r: 225, g: 220, b: 200 } }],
  ["grey and white stripes", { kind: "stripes", width: 7, colour: { r: 120, g: 120, b: 125 }, ground: { r: 235, g: 235, b: 232 } }],
  ["wide beige and blue stripes", { kind: "stripes", width: 16, vertical: true, colour: { r: 60, g: 90, b: 150 }, ground: { r: 210, g: 200, b: 180 } }],
  ["floral on sage", { kind: "floral", spacing: 26, colour: { r: 200, g: 60, b: 90 }, ground: { r: 130, g: 150, b: 120 } }],
  ["oak wood", { kind: "wood", period: 5, colour: { r: 110, g: 70, b: 40 }, ground: { r: 175, g: 130, b: 85 } }],
  // Grounds nearly as light as the paper and only a few chroma steps off it.
  ["floral on pale lilac", { kind: "floral", spacing: 26, colour: { r: 150, g: 70, b: 160 }, ground: { r: 225, g: 218, b: 232 } }],
  ["floral on pale mint", { kind: "floral", spacing: 22, colour: { r: 230, g: 120, b: 40 }, ground: { r: 214, g: 228, b: 212 } }],
];

export function sample_of(spec: SceneSpec, timestampMs = 0): FrameSample {
  const { grayscale, chroma } = to_luma_chroma(render_rgba(spec), spec.width, spec.height);
  return { width: spec.width, height: spec.height, grayscale, chroma, timestampMs };
}

/** An upright receipt as fractions of the frame. */
export function upright_receipt(width: number, height: number, x: number, y: number, w: number, h: number): SceneReceipt {
  const x0 = x * width;
  const y0 = y * height;
  const x1 = (x + w) * width;
  const y1 = (y + h) * height;
  return { corners: [{ x: x0, y: y0 }, { x: x1, y: y0 }, { x: x1, y: y1 }, { x: x0, y: y1 }] };
}
