/*
 * Composes a synthetic photo of a receipt and the crop cut from it. The CameraScene constructor
 * draws what stays fixed between pictures: surface, table, place and light. frame() copies the
 * table, warps the print onto it, adds the thumb, lights the whole picture, then applies shake,
 * blur and loss of detail in that order. photograph() does both once, encodes the frame as JPEG
 * and crops the decoded result. The random values come from the caller's SceneRandom, so the order
 * of draws is part of the result: moving one changes those after it.
 */
#include "camera_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "pixel_colour.h"

namespace kestrova::scenes {
namespace {

// The homography that maps frame points back onto the receipt (Leptonica's backward map).
std::array<double, 8> backward_map(const Corners& corners, int rw, int rh) {
  PTA* source = ptaCreate(4);
  PTA* dest = ptaCreate(4);
  // The print's corners in the order of Corners (top left, top right, bottom right, bottom left);
  // the pairs must match or the print lands twisted.
  const double sx[4] = {0, double(rw), double(rw), 0}, sy[4] = {0, 0, double(rh), double(rh)};
  for (int i = 0; i < 4; ++i) {
    ptaAddPt(source, static_cast<float>(sx[i]), static_cast<float>(sy[i]));
    ptaAddPt(dest, static_cast<float>(corners[2 * i]), static_cast<float>(corners[2 * i + 1]));
  }
  l_float32* coeffs = nullptr;
  // The frame points go first, so the coefficients take a frame pixel to the print: u = (c0·x +
  // c1·y + c2) / (c6·x + c7·y + 1), and v likewise with c3 to c5. Swapped lists would give the
  // forward map.
  getProjectiveXformCoeffs(dest, source, &coeffs);
  ptaDestroy(&source);
  ptaDestroy(&dest);
  if (coeffs == nullptr) throw std::runtime_error("no projective map");
  std::array<double, 8> out{};
  for (int i = 0; i < 8; ++i) out[i] = coeffs[i];
  LEPT_FREE(coeffs);
  return out;
}

struct Bounds {
  // Starts inside out, so the first corner replaces both ends of each range.
  double minx = 1e9, maxx = -1e9, miny = 1e9, maxy = -1e9;
};
Bounds bounds_of(const Corners& corners) {
  Bounds b;
  for (int i = 0; i < 4; ++i) {
    b.minx = std::min(b.minx, corners[2 * i]);
    b.maxx = std::max(b.maxx, corners[2 * i]);
    b.miny = std::min(b.miny, corners[2 * i + 1]);
    b.maxy = std::max(b.maxy, corners[2 * i + 1]);
  }
  return b;
}

// Lays the print on the frame; a glare goes to its own map (light added after the room's light).
void place_receipt(PIX* frame, PIX* glare, PIX* receipt, const Corners& corners, const PaperSurface& surface,
                   const CameraSetup& setup) {
  int rw = pixGetWidth(receipt), rh = pixGetHeight(receipt);
  auto c = backward_map(corners, rw, rh);
  Bounds b = bounds_of(corners);
  int w = pixGetWidth(frame), h = pixGetHeight(frame);
  l_uint32* fdata = pixGetData(frame);
  int fwpl = pixGetWpl(frame);
  const l_uint32* rdata = pixGetData(receipt);
  int rwpl = pixGetWpl(receipt);
  auto at = [&](int x, int y) { return unpack(rdata[static_cast<std::ptrdiff_t>(y) * rwpl + x]); };
  const Rgb paper{setup.paper_colour[0], setup.paper_colour[1], setup.paper_colour[2]};
  double over = surface.overhang();
  // The overhang in two units: ox and oy widen the scan in frame pixels, ou and ov the test on u
  // and v in print pixels. A bow of 0.1 gives a share of 0.05, so a print 1000 pixels wide is
  // looked for up to 50 pixels outside its flat outline.
  double ox = over * (b.maxx - b.minx), oy = over * (b.maxy - b.miny), ou = over * rw, ov = over * rh;
  for (int y = std::max(0, int(b.miny - oy) - 1); y < std::min(h, int(b.maxy + oy) + 2); ++y) {
    for (int x = std::max(0, int(b.minx - ox) - 1); x < std::min(w, int(b.maxx + ox) + 2); ++x) {
      double d = c[6] * x + c[7] * y + 1;
      double u = (c[0] * x + c[1] * y + c[2]) / d, v = (c[3] * x + c[4] * y + c[5]) / d;
      if (u < -1 - ou || v < -1 - ov || u > rw + ou || v > rh + ov) continue;
      PaperSample s = surface.at(u, v);
      u = s.u, v = s.v;
      // Tested again because the surface has moved the point. The limits rw - 1 and rh - 1 keep
      // the neighbours at iu + 1 and iv + 1 inside the print, and negatives must go before int(),
      // which would turn -0.5 into pixel 0.
      if (u < 0 || v < 0 || u >= rw - 1 || v >= rh - 1) continue;
      int iu = int(u), iv = int(v);
      double fu = u - iu, fv = v - iv;
      Rgb a = at(iu, iv), e = at(iu + 1, iv), g = at(iu, iv + 1), f = at(iu + 1, iv + 1);
      auto channel = [&](double Rgb::*c) {
        // Bilinear mean of four print pixels as a share of white. With fu = 0.25 between 0 and 200
        // in both rows it gives 50 / 255, about 0.2; multiplied by the paper colour below, white
        // print becomes bare paper and black stays black.
        return ((a.*c * (1 - fu) + e.*c * fu) * (1 - fv) + (g.*c * (1 - fu) + f.*c * fu) * fv) / 255.0;
      };
      double k = channel(&Rgb::r);
      double kg = setup.coloured_print ? channel(&Rgb::g) : k, kb = setup.coloured_print ? channel(&Rgb::b) : k;
      if (!surface.flat()) k *= s.shade, kg *= s.shade, kb *= s.shade;
      // Written only where the print lands; elsewhere the map keeps the zeros of pixCreate, so the
      // table gets no glare.
      if (glare != nullptr) SET_DATA_BYTE(pixGetData(glare) + static_cast<std::ptrdiff_t>(y) * pixGetWpl(glare), x,
                                          static_cast<int>(s.glare * 255));
      fdata[static_cast<std::ptrdiff_t>(y) * fwpl + x] = pack(paper.r * k, paper.g * kg, paper.b * kb);
    }
  }
}

// A thumb holding the paper down from outside, its tip over the paper's side edge, with its
// shadow on the paper and a nail.
void draw_thumb(PIX* frame, const Corners& k, const CameraSetup& s) {
  int w = pixGetWidth(frame), h = pixGetHeight(frame);
  l_uint32* data = pixGetData(frame);
  int wpl = pixGetWpl(frame);
  int top = s.thumb_right ? 1 : 0, bottom = s.thumb_right ? 2 : 3;
  double px = k[2 * top] + (k[2 * bottom] - k[2 * top]) * s.thumb_at;
  double py = k[2 * top + 1] + (k[2 * bottom + 1] - k[2 * top + 1]) * s.thumb_at;
  double ex = k[2 * bottom] - k[2 * top], ey = k[2 * bottom + 1] - k[2 * top + 1];
  double len = std::hypot(ex, ey);
  // With y growing downwards, an upright edge has ex = 0 and ey > 0, which gives (1, 0), to the
  // right; the left edge needs the opposite sign.
  double nx = ey / len, ny = -ex / len;  // outward from the right edge
  if (!s.thumb_right) nx = -nx, ny = -ny;
  double radius = s.thumb_radius, over = 0.6 * radius;
  // The centre of the round end lies 0.6 radii inside the edge, so the thumb reaches 1.6 radii
  // onto the paper: 160 pixels for a radius of 100.
  double tx = px - nx * over, ty = py - ny * over;  // the tip
  // The thumb is a capsule from its tip outwards past the frame's edge.
  auto axis = [&](double x, double y) {
    double along = (x - tx) * nx + (y - ty) * ny;  // 0 at the tip's centre, growing outwards
    double across = -(x - tx) * ny + (y - ty) * nx;
    return std::make_pair(along, across);
  };
  auto distance = [&](double x, double y) {
    auto [along, across] = axis(x, y);
    // Before the tip's centre this is the distance to a point, which rounds the end; beyond it,
    // the distance to the axis, so the thumb has no far end.
    return along < 0 ? std::hypot(along, across) : std::abs(across);
  };
  double shadow_dx = 0.3 * radius, shadow_dy = 0.35 * radius;
  for (int y = 0; y < h; ++y) {
    l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      double d = distance(x, y);
      if (d < radius) {
        double shade = 0.72 + 0.28 * std::sqrt(1 - (d / radius) * (d / radius));
        auto [along, across] = axis(x, y);
        double nail_along = (along + 0.05 * radius) / (0.55 * radius), nail_across = across / (0.6 * radius);
        Rgb skin = nail_along * nail_along + nail_across * nail_across < 1 ? Rgb{232, 196, 184} : Rgb{214, 160, 128};
        line[x] = pack(skin.r * shade, skin.g * shade, skin.b * shade);
        continue;
      }
      // The shadow is the same shape moved right and down. It keeps its full depth of 0.35 up to
      // 0.85 radii and fades to nothing at 1.25. Thumb pixels have already been skipped, so it
      // falls only around them.
      double sd = distance(x - shadow_dx, y - shadow_dy);
      if (sd < radius * 1.25) {
        double depth = 0.35 * std::clamp((radius * 1.25 - sd) / (radius * 0.4), 0.0, 1.0);
        Rgb p = unpack(line[x]);
        line[x] = pack(p.r * (1 - depth), p.g * (1 - depth), p.b * (1 - depth));
      }
    }
  }
}

// A shaken camera: each pixel the mean of a short line of pixels along the shake.
PixPtr shaken(PIX* frame, int length, double degrees) {
  int w = pixGetWidth(frame), h = pixGetHeight(frame);
  PixPtr out(pixCreate(w, h, 32));
  const l_uint32* in = pixGetData(frame);
  l_uint32* data = pixGetData(out.get());
  int wpl = pixGetWpl(frame), owpl = pixGetWpl(out.get());
  double dx = std::cos(degrees * M_PI / 180), dy = std::sin(degrees * M_PI / 180);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double r = 0, g = 0, b = 0;
      for (int i = 0; i < length; ++i) {
        // Centres the line on the pixel, so the blur does not shift the picture: length 5 runs
        // from -2 to 2, length 4 from -1.5 to 1.5. Samples past the frame repeat its edge pixel.
        double t = i - (length - 1) / 2.0;
        int sx = std::clamp(int(std::lround(x + t * dx)), 0, w - 1), sy = std::clamp(int(std::lround(y + t * dy)), 0, h - 1);
        Rgb p = unpack(in[static_cast<std::ptrdiff_t>(sy) * wpl + sx]);
        r += p.r, g += p.g, b += p.b;
      }
      data[static_cast<std::ptrdiff_t>(y) * owpl + x] = pack(r / length, g / length, b / length);
    }
  }
  return out;
}

void add_noise(PIX* frame, double amplitude, SceneRandom& r) {
  int w = pixGetWidth(frame), h = pixGetHeight(frame);
  l_uint32* data = pixGetData(frame);
  int wpl = pixGetWpl(frame);
  for (int y = 0; y < h; ++y) {
    l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      Rgb p = unpack(line[x]);
      line[x] = pack(p.r + amplitude * (r.unit() * 2 - 1), p.g + amplitude * (r.unit() * 2 - 1),
                     p.b + amplitude * (r.unit() * 2 - 1));
    }
  }
}

}  // namespace

std::string jpeg_of(PIX* pix, int quality) {
  l_uint8* bytes = nullptr;
  size_t size = 0;
  if (pixWriteMemJpeg(&bytes, &size, pix, quality, 0) != 0) throw std::runtime_error("jpeg encode failed");
  std::string out(reinterpret_cast<char*>(bytes), size);
  lept_free(bytes);
  return out;
}

// Keeps the receipt as a plain pointer and does not free it, so the image must outlive the scene.
// The surface takes its random values in the initialiser list, before the table, the place and the
// light.
CameraScene::CameraScene(PIX* receipt, const CameraSetup& s, SceneRandom& r)
    : receipt_(receipt),
      setup_(s),
      table_(pixCreate(s.frame_width, s.frame_height, 32)),
      surface_(s.paper, pixGetWidth(receipt), pixGetHeight(receipt), r) {
  paint_table(table_.get(), s.table, r);
  // The paper's corners: its size from the wanted height, then the perspective (far edge
  // narrower), the turn about its centre, and a free place where it stays inside the frame.
  double rw = pixGetWidth(receipt), rh = pixGetHeight(receipt);
  // Frame pixels per print pixel: 0.85 of a 1944 pixel frame is 1652 pixels, so a print 3000
  // pixels high is scaled by about 0.55.
  double scale = s.paper_height * s.frame_height / rh;
  double hw = rw * scale / 2, hh = rh * scale / 2;
  double top = hw * (1 - s.far_shrink);
  Corners local = {-top, -hh, top, -hh, hw, hh, -hw, hh};
  double a = s.angle_degrees * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
  for (int i = 0; i < 4; ++i) {
    corners_[2 * i] = local[2 * i] * ca - local[2 * i + 1] * sa;
    corners_[2 * i + 1] = local[2 * i] * sa + local[2 * i + 1] * ca;
  }
  Bounds b = bounds_of(corners_);
  // Leaves 20 pixels at each side and 10 above and below: paper 1000 pixels wide in a 2592 pixel
  // frame has 1552 to move in. Paper too large gets no room, starts at those margins and may run
  // past the far side.
  double room_x = std::max(0.0, s.frame_width - (b.maxx - b.minx) - 40), room_y = std::max(0.0, s.frame_height - (b.maxy - b.miny) - 20);
  double cx = 20 - b.minx + r.unit() * room_x, cy = 10 - b.miny + r.unit() * room_y;
  for (int i = 0; i < 4; ++i) corners_[2 * i] += cx, corners_[2 * i + 1] += cy;
  // Light falls off towards one corner; a soft shadow band (a hand, a phone) crosses the frame.
  light_ = {r.between(-1, 1), r.between(-1, 1), r.between(0.2, 0.8) * s.frame_width, r.between(-0.6, 0.6),
            r.between(0.08, 0.2) * s.frame_width};
}

PixPtr CameraScene::frame(double dx, double dy, SceneRandom& r) const {
  const CameraSetup& s = setup_;
  PixPtr frame(pixCopy(nullptr, table_.get()));
  Corners at = corners_;
  // Only the local copy moves; corners() still tells where the paper lies at (0, 0).
  for (int i = 0; i < 4; ++i) at[2 * i] += dx, at[2 * i + 1] += dy;
  PixPtr glare(setup_.paper.glare > 0 ? pixCreate(s.frame_width, s.frame_height, 8) : nullptr);
  place_receipt(frame.get(), glare.get(), receipt_, at, surface_, s);
  if (s.thumb_at > 0) draw_thumb(frame.get(), at, s);
  int w = s.frame_width, h = s.frame_height;
  l_uint32* data = pixGetData(frame.get());
  int wpl = pixGetWpl(frame.get());
  // A dim warm room: less light, redder, and a veil of flare that lifts the blacks.
  const Rgb tint{s.cast[0], (1 - 0.22 * s.warmth) * s.cast[1], (1 - 0.45 * s.warmth) * s.cast[2]};
  const double flare = s.light_level < 1 ? 14 * (1 - s.light_level) : 0;
  const bool noise_now = s.shake == 0;  // a shaken frame gets its noise after the blur
  for (int y = 0; y < h; ++y) {
    l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    const l_uint32* glare_line = glare ? pixGetData(glare.get()) + static_cast<std::ptrdiff_t>(y) * pixGetWpl(glare.get()) : nullptr;
    for (int x = 0; x < w; ++x) {
      // Maps the frame to 0 … 1 along the light's direction, so gain runs from light_low to 1.05.
      // At the centre t is 0.5, which with light_low 0.7 gives 0.875.
      double t = 0.5 + 0.5 * (light_.lx * (2.0 * x / w - 1) + light_.ly * (2.0 * y / h - 1)) / 2;
      double gain = s.light_low + (1.05 - s.light_low) * std::clamp(t, 0.0, 1.0);
      double band = std::abs(x - (light_.sx + light_.slope * y)) / light_.width;
      // Deepest on the band's middle line, gone at its half width: a shadow of 0.3 takes 30% in
      // the middle and 22.5% halfway out.
      if (band < 1) gain *= 1 - s.shadow * (1 - band * band);
      gain *= s.light_level;
      Rgb p = unpack(line[x]);
      double n = noise_now ? s.noise : 0;
      // Drawn blue first: the order the scenes' noise has always had.
      double nb = n > 0 ? n * (r.unit() * 2 - 1) : 0, ng = n > 0 ? n * (r.unit() * 2 - 1) : 0,
             nr = n > 0 ? n * (r.unit() * 2 - 1) : 0;
      Rgb lit{p.r * gain * tint.r + flare, p.g * gain * tint.g + flare, p.b * gain * tint.b + flare};
      // Mixed in after the gain, so a dim room does not darken the highlight; the noise still goes
      // on top.
      if (glare_line != nullptr) lit = mix(lit, Rgb{255, 255, 252}, GET_DATA_BYTE(glare_line, x) / 255.0);
      line[x] = pack(lit.r + nr, lit.g + ng, lit.b + nb);
    }
  }
  if (s.shake > 1) {
    frame = shaken(frame.get(), s.shake, s.shake_degrees);
    add_noise(frame.get(), s.noise, r);
  }
  // The new image is made before reset() frees the one it is read from.
  if (s.blur > 0) frame.reset(pixBlockconv(frame.get(), s.blur, s.blur));
  if (s.detail < 1) {
    // Shrinking loses the fine detail and scaling back keeps the frame's size, so the corners
    // still fit.
    PixPtr small(pixScale(frame.get(), static_cast<float>(s.detail), static_cast<float>(s.detail)));
    frame.reset(pixScaleToSize(small.get(), w, h));
  }
  return frame;
}

CameraShot photograph(PIX* receipt, const CameraSetup& s, SceneRandom& r) {
  CameraScene scene(receipt, s, r);
  PixPtr frame = scene.frame(0, 0, r);
  CameraShot shot;
  shot.corners = scene.corners();
  shot.frame_jpeg = jpeg_of(frame.get(), s.jpeg_quality);
  // The front end decodes the still and crops it to the corners' bounds (clamped to the frame).
  PixPtr still(pixReadMem(reinterpret_cast<const l_uint8*>(shot.frame_jpeg.data()), shot.frame_jpeg.size()));
  Bounds b = bounds_of(shot.corners);
  const auto& m = s.crop_margin;
  // Rounded outwards: bounds 100.4 to 900.2 with margins of 5 give 95 to 906, a width of 811.
  // Adding crop_x and crop_y takes a crop pixel back to the frame.
  int x0 = std::max(0, int(std::floor(b.minx - m[0]))), y0 = std::max(0, int(std::floor(b.miny - m[1])));
  int x1 = std::min(s.frame_width, int(std::ceil(b.maxx + m[2]))), y1 = std::min(s.frame_height, int(std::ceil(b.maxy + m[3])));
  BOX* box = boxCreate(x0, y0, x1 - x0, y1 - y0);
  PixPtr crop(pixClipRectangle(still.get(), box, nullptr));
  boxDestroy(&box);
  shot.crop_x = x0, shot.crop_y = y0, shot.crop_width = x1 - x0, shot.crop_height = y1 - y0;
  shot.crop_jpeg = jpeg_of(crop.get(), 92);
  return shot;
}

}  // namespace kestrova::scenes
