#pragma once
// The scene generator's pixels: Leptonica's 32-bit RGBA words read and written as colours.

#include <leptonica/allheaders.h>

#include <algorithm>

namespace kestrova::scenes {

struct Rgb {
  double r, g, b;
};

inline l_uint32 pack(double r, double g, double b) {
  auto c = [](double v) { return static_cast<l_uint32>(std::clamp(v, 0.0, 255.0)); };
  return (c(r) << 24) | (c(g) << 16) | (c(b) << 8);
}
inline Rgb unpack(l_uint32 p) { return {double(p >> 24), double((p >> 16) & 255), double((p >> 8) & 255)}; }
inline Rgb mix(Rgb a, Rgb b, double k) { return {a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k}; }

}  // namespace kestrova::scenes
