#include "paper_surface.h"

#include <algorithm>
#include <cmath>

namespace kestrova::scenes {

PaperSurface::PaperSurface(const PaperShape& shape, double width, double height, SceneRandom& r)
    : shape_(shape), width_(width), height_(height), flat_(shape.curl_degrees == 0 && shape.bow == 0 && shape.creases == 0 && shape.glare == 0) {
  if (shape.glare > 0) glare_angle_ = r.between(-0.6, 0.6);
  double line_scale = height / 400;  // about a printed line
  for (int i = 0; i < shape.creases; ++i) {
    double a = r.between(0, M_PI);
    creases_.push_back({r.between(0, width), r.between(0, height), std::cos(a), std::sin(a),
                        r.between(-0.09, 0.09), r.between(-1.2, 1.2) * line_scale});
  }
}

PaperSample PaperSurface::at(double u, double v) const {
  PaperSample s{u, v, 1, 0};
  if (flat_) return s;
  if (shape_.curl_degrees != 0) {
    // A circular arc along the length, lowest in the middle: seen from above, a point at arc
    // position t (-1 … 1) lies at sin(t·θ)/sin θ of the half length, and the lifted ends come
    // nearer the camera, so the middle looks narrower than the ends.
    double theta = shape_.curl_degrees * M_PI / 180;
    double seen = 2 * v / height_ - 1;
    double t = std::asin(std::clamp(seen * std::sin(theta), -1.0, 1.0)) / theta;
    double lift = (1 - std::cos(t * theta)) / (1 - std::cos(theta));
    constexpr double kNearer = 0.08;
    s.u = width_ / 2 + (u - width_ / 2) * (1 + kNearer) / (1 + kNearer * lift);
    s.v = (t + 1) / 2 * height_;
    // Surfaces turned from the light are darker; one lifted end faces the lamp.
    s.shade = 1 - 0.22 * (1 - std::cos(t * theta)) + 0.1 * std::sin(t * theta);
  }
  if (shape_.bow != 0) {
    // Seen from above, a lifted part is nearer the camera and larger about the paper's middle:
    // a line away from the middle bends towards the paper's end where it is lifted.
    double across = 2 * u / width_ - 1;
    double lift = shape_.bow > 0 ? across * across : 1 - across * across;
    double grown = 1 + std::abs(shape_.bow) * lift;
    s.u = width_ / 2 + (s.u - width_ / 2) / grown;
    s.v = height_ / 2 + (s.v - height_ / 2) / grown;
    s.shade *= 1 - 0.12 * lift;
  }
  for (const Crease& c : creases_) {
    double d = (u - c.px) * c.nx + (v - c.py) * c.ny;
    double side = std::tanh(d / (height_ / 150));
    s.u += c.shift * side * c.nx * 0.5;
    s.v += c.shift * side * c.ny * 0.5;
    // The facet's own light and a thin shadowed fold along the line.
    s.shade *= 1 + c.facet * side;
    double fold = d / (height_ / 900);
    s.shade *= 1 - 0.16 * std::exp(-fold * fold);
  }
  if (shape_.glare > 0) {
    double du = (u / width_ - shape_.glare_u) * width_, dv = (v / height_ - shape_.glare_v) * height_;
    double ca = std::cos(glare_angle_), sa = std::sin(glare_angle_);
    double size = shape_.glare_size * std::max(width_, height_);
    double along = (du * ca + dv * sa) / size;
    double across = (-du * sa + dv * ca) / (size * 0.5);
    s.glare = shape_.glare * std::exp(-(along * along + across * across));
  }
  return s;
}

}  // namespace kestrova::scenes
