#include "camera_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace kestrova::scenes {
namespace {

struct Rgb {
  double r, g, b;
};

l_uint32 pack(double r, double g, double b) {
  auto c = [](double v) { return static_cast<l_uint32>(std::clamp(v, 0.0, 255.0)); };
  return (c(r) << 24) | (c(g) << 16) | (c(b) << 8);
}
Rgb unpack(l_uint32 p) { return {double(p >> 24), double((p >> 16) & 255), double((p >> 8) & 255)}; }

void paint_table(PIX* frame, Table table, SceneRandom& r) {
  int w = pixGetWidth(frame), h = pixGetHeight(frame);
  l_uint32* data = pixGetData(frame);
  int wpl = pixGetWpl(frame);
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
      line[x] = pack(base.r + shade, base.g + shade * 0.7, base.b + shade * 0.45);
    }
  }
  if (table != Table::Cluttered) return;
  // Things on the desk: papers, a phone, pens, a mug, with their own edges and print.
  int things = 6 + r.below(6);
  for (int i = 0; i < things; ++i) {
    int bw = static_cast<int>(r.between(0.05, 0.3) * w), bh = static_cast<int>(r.between(0.03, 0.3) * h);
    int bx = r.below(w), by = r.below(h);
    Rgb colour{r.between(10, 250), r.between(10, 250), r.between(10, 250)};
    bool striped = r.below(3) == 0;
    for (int y = std::max(0, by); y < std::min(h, by + bh); ++y) {
      l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
      for (int x = std::max(0, bx); x < std::min(w, bx + bw); ++x) {
        double k = striped && ((y / 9) % 3 == 0) && ((x / 7) % 2 == 0) ? 0.3 : 1.0;
        line[x] = pack(colour.r * k, colour.g * k, colour.b * k);
      }
    }
  }
}

// The homography that maps frame points back onto the receipt (Leptonica's backward map).
std::array<double, 8> backward_map(const std::array<double, 8>& corners, int rw, int rh) {
  PTA* source = ptaCreate(4);
  PTA* dest = ptaCreate(4);
  const double sx[4] = {0, double(rw), double(rw), 0}, sy[4] = {0, 0, double(rh), double(rh)};
  for (int i = 0; i < 4; ++i) {
    ptaAddPt(source, static_cast<float>(sx[i]), static_cast<float>(sy[i]));
    ptaAddPt(dest, static_cast<float>(corners[2 * i]), static_cast<float>(corners[2 * i + 1]));
  }
  l_float32* coeffs = nullptr;
  getProjectiveXformCoeffs(dest, source, &coeffs);
  ptaDestroy(&source);
  ptaDestroy(&dest);
  if (coeffs == nullptr) throw std::runtime_error("no projective map");
  std::array<double, 8> out{};
  for (int i = 0; i < 8; ++i) out[i] = coeffs[i];
  LEPT_FREE(coeffs);
  return out;
}

void place_receipt(PIX* frame, PIX* receipt, const std::array<double, 8>& corners, const CameraSetup& s) {
  int rw = pixGetWidth(receipt), rh = pixGetHeight(receipt);
  auto c = backward_map(corners, rw, rh);
  double minx = 1e9, maxx = -1e9, miny = 1e9, maxy = -1e9;
  for (int i = 0; i < 4; ++i) {
    minx = std::min(minx, corners[2 * i]);
    maxx = std::max(maxx, corners[2 * i]);
    miny = std::min(miny, corners[2 * i + 1]);
    maxy = std::max(maxy, corners[2 * i + 1]);
  }
  int w = pixGetWidth(frame), h = pixGetHeight(frame);
  l_uint32* fdata = pixGetData(frame);
  int fwpl = pixGetWpl(frame);
  const l_uint32* rdata = pixGetData(receipt);
  int rwpl = pixGetWpl(receipt);
  auto at = [&](int x, int y) { return unpack(rdata[static_cast<std::ptrdiff_t>(y) * rwpl + x]); };
  // Paper is a little warm and never pure white under a room light.
  const Rgb paper{242, 238, 228};
  for (int y = std::max(0, int(miny) - 1); y < std::min(h, int(maxy) + 2); ++y) {
    for (int x = std::max(0, int(minx) - 1); x < std::min(w, int(maxx) + 2); ++x) {
      double d = c[6] * x + c[7] * y + 1;
      double u = (c[0] * x + c[1] * y + c[2]) / d, v = (c[3] * x + c[4] * y + c[5]) / d;
      if (u < 0 || v < 0 || u >= rw - 1 || v >= rh - 1) continue;
      int iu = int(u), iv = int(v);
      double fu = u - iu, fv = v - iv;
      Rgb a = at(iu, iv), b = at(iu + 1, iv), e = at(iu, iv + 1), f = at(iu + 1, iv + 1);
      auto mix = [&](double p, double q, double m, double n) {
        return (p * (1 - fu) + q * fu) * (1 - fv) + (m * (1 - fu) + n * fu) * fv;
      };
      double k = mix(a.r, b.r, e.r, f.r) / 255.0;
      fdata[static_cast<std::ptrdiff_t>(y) * fwpl + x] = pack(paper.r * k, paper.g * k, paper.b * k);
    }
  }
  (void)s;
}

void light_and_noise(PIX* frame, const CameraSetup& s, SceneRandom& r) {
  int w = pixGetWidth(frame), h = pixGetHeight(frame);
  l_uint32* data = pixGetData(frame);
  int wpl = pixGetWpl(frame);
  // Light falls off towards one corner; a soft shadow band (a hand, a phone) crosses the frame.
  double lx = r.between(-1, 1), ly = r.between(-1, 1);
  double sx = r.between(0.2, 0.8) * w, slope = r.between(-0.6, 0.6), width = r.between(0.08, 0.2) * w;
  for (int y = 0; y < h; ++y) {
    l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      double t = 0.5 + 0.5 * (lx * (2.0 * x / w - 1) + ly * (2.0 * y / h - 1)) / 2;
      double gain = s.light_low + (1.05 - s.light_low) * std::clamp(t, 0.0, 1.0);
      double band = std::abs(x - (sx + slope * y)) / width;
      if (band < 1) gain *= 1 - s.shadow * (1 - band * band);
      Rgb p = unpack(line[x]);
      double n = s.noise;
      line[x] = pack(p.r * gain + n * (r.unit() * 2 - 1), p.g * gain + n * (r.unit() * 2 - 1),
                     p.b * gain + n * (r.unit() * 2 - 1));
    }
  }
}

std::string jpeg_of(PIX* pix, int quality) {
  l_uint8* bytes = nullptr;
  size_t size = 0;
  if (pixWriteMemJpeg(&bytes, &size, pix, quality, 0) != 0) throw std::runtime_error("jpeg encode failed");
  std::string out(reinterpret_cast<char*>(bytes), size);
  lept_free(bytes);
  return out;
}

}  // namespace

CameraShot photograph(PIX* receipt, const CameraSetup& s, SceneRandom& r) {
  PixPtr frame(pixCreate(s.frame_width, s.frame_height, 32));
  paint_table(frame.get(), s.table, r);

  // The paper's corners: its size from the wanted height, then the perspective (far edge
  // narrower), the turn about its centre, and a free place where it stays inside the frame.
  double rw = pixGetWidth(receipt), rh = pixGetHeight(receipt);
  double scale = s.paper_height * s.frame_height / rh;
  double hw = rw * scale / 2, hh = rh * scale / 2;
  double top = hw * (1 - s.far_shrink);
  std::array<double, 8> local = {-top, -hh, top, -hh, hw, hh, -hw, hh};
  double a = s.angle_degrees * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
  std::array<double, 8> corners{};
  double minx = 1e9, maxx = -1e9, miny = 1e9, maxy = -1e9;
  for (int i = 0; i < 4; ++i) {
    double x = local[2 * i] * ca - local[2 * i + 1] * sa, y = local[2 * i] * sa + local[2 * i + 1] * ca;
    corners[2 * i] = x;
    corners[2 * i + 1] = y;
    minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y), maxy = std::max(maxy, y);
  }
  double room_x = std::max(0.0, s.frame_width - (maxx - minx) - 40), room_y = std::max(0.0, s.frame_height - (maxy - miny) - 20);
  double cx = 20 - minx + r.unit() * room_x, cy = 10 - miny + r.unit() * room_y;
  for (int i = 0; i < 4; ++i) corners[2 * i] += cx, corners[2 * i + 1] += cy;
  place_receipt(frame.get(), receipt, corners, s);
  light_and_noise(frame.get(), s, r);
  if (s.blur > 0) frame.reset(pixBlockconv(frame.get(), s.blur, s.blur));

  CameraShot shot;
  shot.corners = corners;
  shot.frame_jpeg = jpeg_of(frame.get(), s.jpeg_quality);
  // The front end decodes the still and crops it to the corners' bounds (clamped to the frame).
  PixPtr still(pixReadMem(reinterpret_cast<const l_uint8*>(shot.frame_jpeg.data()), shot.frame_jpeg.size()));
  int x0 = std::max(0, int(std::floor(minx + cx))), y0 = std::max(0, int(std::floor(miny + cy)));
  int x1 = std::min(s.frame_width, int(std::ceil(maxx + cx))), y1 = std::min(s.frame_height, int(std::ceil(maxy + cy)));
  BOX* box = boxCreate(x0, y0, x1 - x0, y1 - y0);
  PixPtr crop(pixClipRectangle(still.get(), box, nullptr));
  boxDestroy(&box);
  shot.crop_x = x0, shot.crop_y = y0, shot.crop_width = x1 - x0, shot.crop_height = y1 - y0;
  shot.crop_jpeg = jpeg_of(crop.get(), 92);
  return shot;
}

}  // namespace kestrova::scenes
