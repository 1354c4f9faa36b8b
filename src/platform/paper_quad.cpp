#include "platform/paper_quad.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace kestrova::platform {
namespace {

// The mask must fill its quadrilateral this well (a paper, not a shadow-cut or ragged piece).
constexpr double kLeastFill = 0.88;
// Of the quadrilateral fitted to the edges, which a shadow or glare may have cut a corner from.
constexpr double kLeastFittedFill = 0.75;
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

// A side of the paper as a line: a point on it and its unit direction.
struct Line {
  Point at, along;
};

double off_line(const Line& line, Point p) {
  return std::abs((p.x - line.at.x) * line.along.y - (p.y - line.at.y) * line.along.x);
}

std::optional<Point> meet(const Line& a, const Line& b) {
  double denominator = a.along.x * b.along.y - a.along.y * b.along.x;
  if (std::abs(denominator) < 1e-9) return std::nullopt;
  double t = ((b.at.x - a.at.x) * b.along.y - (b.at.y - a.at.y) * b.along.x) / denominator;
  return Point{a.at.x + t * a.along.x, a.at.y + t * a.along.y};
}

// The line most of the points lie on (a sample of pairs, each line scored by the points within a
// pixel and a half), refined by least squares on those points; with how many there were.
std::optional<std::pair<Line, std::size_t>> dominant_line(const std::vector<Point>& points, Point expected_direction) {
  constexpr double kTolerance = 1.5;
  constexpr std::size_t kSample = 48;
  constexpr double kMostTurnFromExpected = 0.26;  // radians: the extremes are near the paper's turn
  if (points.size() < 8) return std::nullopt;
  std::size_t step = std::max<std::size_t>(1, points.size() / kSample);
  std::optional<Line> best;
  std::size_t best_count = 0;
  for (std::size_t i = 0; i < points.size(); i += step) {
    for (std::size_t j = i + step; j < points.size(); j += step) {
      double length = distance(points[i], points[j]);
      if (length < 4) continue;
      Line line{points[i], {(points[j].x - points[i].x) / length, (points[j].y - points[i].y) / length}};
      double turn = std::abs(line.along.x * expected_direction.y - line.along.y * expected_direction.x);
      if (turn > std::sin(kMostTurnFromExpected)) continue;
      std::size_t count = 0;
      for (Point p : points) count += off_line(line, p) <= kTolerance;
      if (count > best_count) best_count = count, best = line;
    }
  }
  if (!best) return std::nullopt;
  // Least squares through the points on the line: their centre and principal direction.
  double n = 0, mx = 0, my = 0;
  for (Point p : points) {
    if (off_line(*best, p) <= kTolerance) n += 1, mx += p.x, my += p.y;
  }
  mx /= n, my /= n;
  double sxx = 0, syy = 0, sxy = 0;
  for (Point p : points) {
    if (off_line(*best, p) > kTolerance) continue;
    sxx += (p.x - mx) * (p.x - mx), syy += (p.y - my) * (p.y - my), sxy += (p.x - mx) * (p.y - my);
  }
  double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
  return std::pair{Line{{mx, my}, {std::cos(angle), std::sin(angle)}}, best_count};
}

// The corners of the lines fitted to the mask's outline near each side of the extremes' quad. A
// cloth, a shadow or a thumb that changes the outline moves an extreme point, and with it a
// corner, but leaves most of each straight edge: the lines through those edges meet at the
// paper's corners. Points on the crop's own border are no edge of the paper.
std::optional<std::array<Point, 4>> fit_sides(PIX* mask, const std::array<Point, 4>& q) {
  constexpr double kBandShare = 0.2;         // of the shorter side: how far from a side its points lie
  constexpr double kLeastEdgeShare = 0.3;    // of a side's length that its line must hold
  int w = pixGetWidth(mask), h = pixGetHeight(mask), wpl = pixGetWpl(mask);
  l_uint32* data = pixGetData(mask);
  auto set = [&](int x, int y) { return GET_DATA_BIT(data + static_cast<std::ptrdiff_t>(y) * wpl, x) != 0; };
  std::array<Line, 4> sides{};
  double shortest = std::numeric_limits<double>::max();
  for (int i = 0; i < 4; ++i) {
    Point a = q[i], b = q[(i + 1) % 4];
    double length = distance(a, b);
    if (length <= 0) return std::nullopt;
    sides[i] = {a, {(b.x - a.x) / length, (b.y - a.y) / length}};
    shortest = std::min(shortest, length);
  }
  double band = kBandShare * shortest;
  std::array<std::vector<Point>, 4> near;
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      if (!set(x, y) || (set(x - 1, y) && set(x + 1, y) && set(x, y - 1) && set(x, y + 1))) continue;
      Point p{x + 0.5, y + 0.5};
      int closest = -1;
      double closest_distance = band;
      for (int i = 0; i < 4; ++i) {
        double d = off_line(sides[i], p);
        if (d < closest_distance) closest_distance = d, closest = i;
      }
      if (closest >= 0) near[closest].push_back(p);
    }
  }
  std::array<Line, 4> fitted{};
  for (int i = 0; i < 4; ++i) {
    auto line = dominant_line(near[i], sides[i].along);
    if (!line || line->second < kLeastEdgeShare * distance(q[i], q[(i + 1) % 4])) return std::nullopt;
    fitted[i] = line->first;
  }
  std::array<Point, 4> corners{};
  for (int i = 0; i < 4; ++i) {
    auto corner = meet(fitted[(i + 3) % 4], fitted[i]);
    if (!corner) return std::nullopt;
    corners[i] = *corner;
  }
  return corners;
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
  // The edges' lines, when they make a paper of about the mask's size, place the corners better.
  if (auto fitted = fit_sides(mask, q)) {
    double fitted_area = area(*fitted);
    if (right_enough_corners(*fitted) && set >= kLeastFittedFill * fitted_area && fitted_area >= kLeastFill * quad_area) {
      q = *fitted;
    }
  }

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
