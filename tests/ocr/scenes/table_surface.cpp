/*
 * Paints the surface under the receipt straight into the frame's pixels, overwriting whatever was
 * there. paint_table picks one of three painters by table: desks, woven cloths or the floral
 * print. Each lays a base over the whole frame first, and the cluttered desk and the floral cloth
 * then draw shapes over it, later ones covering earlier ones. The painters draw from the caller's
 * SceneRandom, so adding, dropping or reordering a draw changes this surface and whatever the
 * caller draws afterwards.
 */
#include "table_surface.h"

#include <algorithm>
#include <cmath>

#include "pixel_colour.h"

namespace kestrova::scenes {
namespace {

void paint_desk(PIX* frame, Table table, SceneRandom& r) {
  int w = pixGetWidth(frame), h = pixGetHeight(frame);
  // Pixels are addressed as one 32-bit word each, so the frame must be 32 bits deep; wpl counts
  // words, not bytes.
  l_uint32* data = pixGetData(frame);
  int wpl = pixGetWpl(frame);
  // Drawn for all three desks though only wood uses them: skipping them would shift the draws that
  // follow.
  double phase = r.between(0, 6.28), wave = r.between(0.002, 0.006), grain = r.between(18, 40);
  Rgb base = table == Table::Wood ? Rgb{128, 86, 52} : table == Table::Cluttered ? Rgb{96, 98, 104} : Rgb{150, 150, 145};
  for (int y = 0; y < h; ++y) {
    l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      double shade = 0;
      if (table == Table::Wood) {
        // Grain: stripes along x that wander.
        double v = std::sin((y + 30 * std::sin(x * wave + phase)) / grain * 6.28);
        shade = 22 * v + 8 * std::sin(y * 0.9 + x * 0.01);
      }
      // Green and blue take less of the shade, so the grain stays brown: at the peak of 30, wood
      // goes from 128, 86, 52 to 158, 107, 65.5.
      line[x] = pack(base.r + shade, base.g + shade * 0.7, base.b + shade * 0.45);
    }
  }
  if (table != Table::Cluttered) return;
  // Things on the desk: papers, a phone, pens, a mug, with their own edges and print.
  int things = 6 + r.below(6);
  for (int i = 0; i < things; ++i) {
    int bw = static_cast<int>(r.between(0.05, 0.3) * w), bh = static_cast<int>(r.between(0.03, 0.3) * h);
    int bx = r.below(w), by = r.below(h);
    // Braces evaluate left to right, which fixes the order of the three draws; function arguments
    // would leave it to the compiler.
    Rgb colour{r.between(10, 250), r.between(10, 250), r.between(10, 250)};
    bool striped = r.below(3) == 0;
    for (int y = std::max(0, by); y < std::min(h, by + bh); ++y) {
      l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
      for (int x = std::max(0, bx); x < std::min(w, bx + bw); ++x) {
        // Dashes like lines of print: 9 rows in 27, 7 pixels on and 7 off, counted from the
        // frame's corner. At y = 30, x = 15 is dark (15 / 7 = 2) and x = 8 is not.
        double k = striped && ((y / 9) % 3 == 0) && ((x / 7) % 2 == 0) ? 0.3 : 1.0;
        line[x] = pack(colour.r * k, colour.g * k, colour.b * k);
      }
    }
  }
}

// A woven cloth laid at an angle with gentle folds: red or blue gingham (white and the colour,
// the crossings darkest), two-colour checks, or stripes of two or three colours. The white cells
// of a gingham are as bright as the paper.
void paint_woven(PIX* frame, Table table, SceneRandom& r) {
  int w = pixGetWidth(frame), h = pixGetHeight(frame);
  l_uint32* data = pixGetData(frame);
  int wpl = pixGetWpl(frame);
  double cell = h * r.between(0.022, 0.045);
  double turn = r.between(-0.5, 0.5), ct = std::cos(turn), st = std::sin(turn);
  double fold_phase = r.between(0, 6.28), fold_wave = r.between(0.002, 0.005);
  static constexpr Rgb kCheckColours[4][2] = {
      {{30, 34, 40}, {196, 40, 36}}, {{24, 40, 90}, {150, 154, 160}}, {{240, 236, 226}, {60, 58, 56}}, {{90, 60, 40}, {210, 180, 120}}};
  static constexpr Rgb kStripeColours[4][3] = {{{236, 232, 222}, {40, 70, 140}, {236, 232, 222}},
                                               {{220, 200, 80}, {245, 240, 230}, {60, 130, 120}},
                                               {{245, 242, 236}, {200, 40, 50}, {30, 40, 60}},
                                               {{180, 170, 150}, {245, 240, 228}, {120, 110, 90}}};
  const Rgb white{244, 240, 232};
  const Rgb red{200, 30, 42};
  const Rgb blue{40, 80, 170};
  // Drawn for ginghams too, which ignore it, so a woven cloth takes the same number of draws
  // whichever it is.
  int scheme = r.below(4);
  for (int y = 0; y < h; ++y) {
    l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      double u = (x * ct - y * st) / cell, v = (x * st + y * ct) / cell;
      // The turn makes u or v negative in part of the frame. A plain cast would round -0.4 and 0.4
      // both to 0 and leave a double-width cell there; floor gives -1 and 0.
      int iu = static_cast<int>(std::floor(u)), iv = static_cast<int>(std::floor(v));
      Rgb c{};
      switch (table) {
        case Table::Gingham:
        case Table::BlueGingham: {
          int both = (iu & 1) + (iv & 1);
          double k = both == 0 ? 0 : both == 1 ? 0.5 : 1;
          c = mix(white, table == Table::Gingham ? red : blue, k);
          break;
        }
        case Table::Checks: c = kCheckColours[scheme][(iu + iv) & 1]; break;
        // The remainder of a negative number is negative: -1 % 3 is -1, and adding 3 brings it to
        // index 2 instead of before the array.
        default: c = kStripeColours[scheme][((iu % 3) + 3) % 3]; break;
      }
      // The weave's threads and the cloth's folds.
      double thread = 1 + 0.05 * std::sin(x * 2.1 + y * 0.3) * std::sin(y * 1.9);
      double fold = 1 + 0.08 * std::sin(x * fold_wave + y * fold_wave * 0.6 + fold_phase);
      line[x] = pack(c.r * thread * fold, c.g * thread * fold, c.b * thread * fold);
    }
  }
}

// A printed floral cloth: a ground colour with flowers of five petals and leaves scattered on it.
void paint_floral(PIX* frame, SceneRandom& r) {
  int w = pixGetWidth(frame), h = pixGetHeight(frame);
  l_uint32* data = pixGetData(frame);
  int wpl = pixGetWpl(frame);
  static constexpr Rgb kGrounds[3] = {{236, 228, 206}, {40, 60, 100}, {200, 220, 205}};
  static constexpr Rgb kPetals[5] = {{220, 60, 90}, {250, 200, 60}, {240, 240, 245}, {150, 80, 170}, {240, 130, 60}};
  Rgb ground = kGrounds[r.below(3)];
  for (int y = 0; y < h; ++y) {
    l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < w; ++x) line[x] = pack(ground.r, ground.g, ground.b);
  }
  // Clipped to the frame, so a centre may lie outside it; the colour darkens by a fifth towards
  // the rim.
  auto disc = [&](double cx, double cy, double radius, Rgb colour) {
    for (int y = std::max(0, int(cy - radius)); y <= std::min(h - 1, int(cy + radius)); ++y) {
      l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
      for (int x = std::max(0, int(cx - radius)); x <= std::min(w - 1, int(cx + radius)); ++x) {
        double d = std::hypot(x - cx, y - cy) / radius;
        if (d <= 1) line[x] = pack(colour.r * (1 - 0.2 * d), colour.g * (1 - 0.2 * d), colour.b * (1 - 0.2 * d));
      }
    }
  };
  double size = h * r.between(0.025, 0.05);
  // About 1.2 flowers for each square four sizes wide: at 1920x1080 with size 43.2, 83 flowers.
  int flowers = static_cast<int>(1.2 * w * h / (size * size * 16));
  for (int i = 0; i < flowers; ++i) {
    double cx = r.between(-size, w + size), cy = r.between(-size, h + size), s = size * r.between(0.7, 1.3);
    double turn = r.between(0, 6.28);
    const Rgb leaf{60, 120, 60};
    disc(cx + 1.6 * s * std::cos(turn + 2.5), cy + 1.6 * s * std::sin(turn + 2.5), 0.45 * s, leaf);
    Rgb petal = kPetals[r.below(5)];
    for (int p = 0; p < 5; ++p) {
      // 1.2566 is a fifth of a full turn in radians. Neighbouring petal centres lie about 0.82 s
      // apart with radii of 0.5 s, so petals overlap.
      double a = turn + p * 1.2566;
      disc(cx + 0.7 * s * std::cos(a), cy + 0.7 * s * std::sin(a), 0.5 * s, petal);
    }
    // Drawn last to close the gap of 0.2 s that the petals leave in the middle.
    disc(cx, cy, 0.3 * s, Rgb{240, 190, 40});
  }
}

}  // namespace

const char* table_name(Table table) {
  // Indexed by the enum's value, so the names must keep the order of Table.
  static constexpr const char* kNames[8] = {"wood", "cluttered", "plain", "gingham", "checks", "stripes", "floral",
                                            "blue-gingham"};
  return kNames[static_cast<int>(table)];
}

// Rests on the enum's order: the desks come before Gingham, and anything added at the end counts
// as patterned.
bool is_patterned(Table table) { return table >= Table::Gingham; }

void paint_table(PIX* frame, Table table, SceneRandom& random) {
  switch (table) {
    case Table::Wood:
    case Table::Cluttered:
    case Table::Plain: paint_desk(frame, table, random); break;
    case Table::Gingham:
    case Table::Checks:
    case Table::Stripes:
    case Table::BlueGingham: paint_woven(frame, table, random); break;
    case Table::Floral: paint_floral(frame, random); break;
  }
}

}  // namespace kestrova::scenes
