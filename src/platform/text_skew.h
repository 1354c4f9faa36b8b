#pragma once
// Finds how far the text lines of a receipt page are turned (up to about ±16°) and turns the
// page back. The estimate comes from the lines themselves (projection profiles of the print),
// which a turned crop's paper edges and perspective do not mislead as much.

#include <optional>

#include "platform/leptonica_pix.h"

namespace kestrova::platform {

struct SkewEstimate {
  double degrees = 0;
  double confidence = 0;  // Leptonica's score ratio; below about 2 the lines did not agree
};

std::optional<SkewEstimate> estimate_text_skew(PIX* binary);
// The grey page turned by the given angle, corners brought in white.
PixPtr turn_page(PIX* grey, double degrees);

}  // namespace kestrova::platform
