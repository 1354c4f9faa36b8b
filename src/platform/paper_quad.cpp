#include "platform/paper_quad.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace kestrova::platform {
namespace {

// The mask must fill its quadrilateral this well (a paper, not a shadow-cut or ragged piece).
constexpr double kLeastFill = 0.88;
// Each corner of a paper turned up to about 20° and seen a fifth from the side keeps to this.
constexpr double kMostCornerSkewDegrees = 35;
// Corners this close to the crop's own (as a share of its size) mean an upright, filling paper.
constexpr double kUprightTolerance = 0.02;
// The outline is widened a little: a curled or bulging edge keeps its print.
constexpr double kMargin = 0.025;

struct Point {
  double x = 0, y = 0;
};

double cross(Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }
double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

double area(const std::array<Point, 4>& q) {
  double twice = 0;
  for (int i = 0; i < 4; ++i) twice += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
  return std::abs(twice) / 2;
}

bool right_enough_corners(const std::array<Point, 4>& q) {
  for (int i = 0; i < 4; ++i) {
    Point prev = q[(i + 3) % 4], at = q[i], next = q[(i + 1) % 4];
    double ax = prev.x - at.x, ay = prev.y - at.y, bx = next.x - at.x, by = next.y - at.y;
    double lengths = std::hypot(ax, ay) * std::hypot(bx, by);
    if (lengths <= 0) return false;
    double degrees = std::acos(std::clamp((ax * bx + ay * by) / lengths, -1.0, 1.0)) * 180 / M_PI;
    if (std::abs(degrees - 90) > kMostCornerSkewDegrees) return false;
  }
  // Convex, and the corners go round one way.
  double first = cross(q[0], q[1], q[2]);
  for (int i = 1; i < 4; ++i) {
    if (cross(q[i], q[(i + 1) % 4], q[(i + 2) % 4]) * first <= 0) return false;
  }
  return true;
}

}  // namespace

std::optional<PaperQuad> find_paper_quad(PIX* mask, double to_photo_x, double to_photo_y, int photo_width,
                                         int photo_height) {
  if (mask == nullptr || pixGetDepth(mask) != 1) return std::nullopt;
  int w = pixGetWidth(mask), h = pixGetHeight(mask), wpl = pixGetWpl(mask);
  l_uint32* data = pixGetData(mask);
  // Up to a turn of 45°, each corner of a rectangle is the extreme of one diagonal direction.
  constexpr double kFar = std::numeric_limits<double>::max();
  double least_sum = kFar, most_sum = -kFar, most_difference = -kFar, least_difference = kFar;
  std::array<Point, 4> q{};
  long set = 0;
  for (int y = 0; y < h; ++y) {
    l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      if (!GET_DATA_BIT(line, x)) continue;
      ++set;
      double sum = x + y, difference = x - y;
      if (sum < least_sum) least_sum = sum, q[0] = {double(x), double(y)};
      if (difference > most_difference) most_difference = difference, q[1] = {double(x), double(y)};
      if (sum > most_sum) most_sum = sum, q[2] = {double(x), double(y)};
      if (difference < least_difference) least_difference = difference, q[3] = {double(x), double(y)};
    }
  }
  if (set == 0) return std::nullopt;
  // The far corners reach the far side of their pixel.
  q[1].x += 1;
  q[2].x += 1, q[2].y += 1;
  q[3].y += 1;
  double quad_area = area(q);
  if (quad_area <= 0 || set < kLeastFill * quad_area || !right_enough_corners(q)) return std::nullopt;

  Point centre{(q[0].x + q[1].x + q[2].x + q[3].x) / 4, (q[0].y + q[1].y + q[2].y + q[3].y) / 4};
  PaperQuad paper;
  double worst = 0;
  const Point own[4] = {{0, 0}, {double(photo_width), 0}, {double(photo_width), double(photo_height)},
                        {0, double(photo_height)}};
  for (int i = 0; i < 4; ++i) {
    Point widened{centre.x + (q[i].x - centre.x) * (1 + kMargin), centre.y + (q[i].y - centre.y) * (1 + kMargin)};
    Point in_photo{widened.x * to_photo_x, widened.y * to_photo_y};
    paper.corners[2 * i] = in_photo.x;
    paper.corners[2 * i + 1] = in_photo.y;
    worst = std::max({worst, std::abs(in_photo.x - own[i].x) / photo_width,
                      std::abs(in_photo.y - own[i].y) / photo_height});
  }
  // A paper that runs on past the crop gives points of the crop's edge for some corners: its
  // outline is still nearer the paper's turn than the print's own estimate, which a turn near
  // 20° leaves unsure.
  if (worst < kUprightTolerance) return std::nullopt;
  return paper;
}

PixPtr straighten_paper(PIX* grey, const PaperQuad& quad) {
  if (grey == nullptr || pixGetDepth(grey) != 8) return nullptr;
  const auto& c = quad.corners;
  auto side = [&](int a, int b) { return distance({c[2 * a], c[2 * a + 1]}, {c[2 * b], c[2 * b + 1]}); };
  int out_w = static_cast<int>(std::lround(std::max(side(0, 1), side(3, 2))));
  int out_h = static_cast<int>(std::lround(std::max(side(0, 3), side(1, 2))));
  if (out_w < 8 || out_h < 8) return nullptr;

  // Coefficients of the map from the upright rectangle back into the photo.
  std::unique_ptr<PTA, void (*)(PTA*)> upright(ptaCreate(4), [](PTA* p) { ptaDestroy(&p); });
  std::unique_ptr<PTA, void (*)(PTA*)> photo(ptaCreate(4), [](PTA* p) { ptaDestroy(&p); });
  const double rectangle[8] = {0, 0, double(out_w), 0, double(out_w), double(out_h), 0, double(out_h)};
  for (int i = 0; i < 4; ++i) {
    ptaAddPt(upright.get(), static_cast<float>(rectangle[2 * i]), static_cast<float>(rectangle[2 * i + 1]));
    ptaAddPt(photo.get(), static_cast<float>(c[2 * i]), static_cast<float>(c[2 * i + 1]));
  }
  l_float32* raw = nullptr;
  if (getProjectiveXformCoeffs(upright.get(), photo.get(), &raw) != 0 || raw == nullptr) return nullptr;
  double k[8];
  for (int i = 0; i < 8; ++i) k[i] = raw[i];
  LEPT_FREE(raw);

  PixPtr out(pixCreate(out_w, out_h, 8));
  if (!out) return nullptr;
  int in_w = pixGetWidth(grey), in_h = pixGetHeight(grey), in_wpl = pixGetWpl(grey), out_wpl = pixGetWpl(out.get());
  l_uint32* in = pixGetData(grey);
  l_uint32* dest = pixGetData(out.get());
  for (int y = 0; y < out_h; ++y) {
    l_uint32* line = dest + static_cast<std::ptrdiff_t>(y) * out_wpl;
    for (int x = 0; x < out_w; ++x) {
      double d = k[6] * x + k[7] * y + 1;
      double sx = (k[0] * x + k[1] * y + k[2]) / d - 0.5, sy = (k[3] * x + k[4] * y + k[5]) / d - 0.5;
      int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
      int value = 255;
      if (x0 >= 0 && y0 >= 0 && x0 + 1 < in_w && y0 + 1 < in_h) {
        double fx = sx - x0, fy = sy - y0;
        l_uint32* top = in + static_cast<std::ptrdiff_t>(y0) * in_wpl;
        l_uint32* bottom = top + in_wpl;
        double upper = GET_DATA_BYTE(top, x0) * (1 - fx) + GET_DATA_BYTE(top, x0 + 1) * fx;
        double lower = GET_DATA_BYTE(bottom, x0) * (1 - fx) + GET_DATA_BYTE(bottom, x0 + 1) * fx;
        value = static_cast<int>(std::lround(upper * (1 - fy) + lower * fy));
      }
      SET_DATA_BYTE(line, x, value);
    }
  }
  return out;
}

}  // namespace kestrova::platform
