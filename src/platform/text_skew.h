#pragma once
// Finds how far the text lines of a receipt page are turned (up to about ±20°) and turns the
// page back. The estimate comes from the lines themselves (projection profiles of the print),
// which a turned crop's paper edges and perspective do not mislead as much.

#include <optional>

#include "platform/leptonica_pix.h"

namespace kestrova::platform {

struct SkewEstimate {
  double degrees = 0;
  double confidence = 0;  // Leptonica's score ratio; below about 2 the lines did not agree
};

// At this score ratio the lines agree on their turn; below it a blank, black or noisy page
// gives a turn of its own making.
inline constexpr double kReliableSkewConfidence = 2;
inline bool skew_is_reliable(const SkewEstimate& skew) { return skew.confidence >= kReliableSkewConfidence; }

std::optional<SkewEstimate> estimate_text_skew(PIX* binary);
// The grey page turned by the given angle, corners brought in white.
PixPtr turn_page(PIX* grey, double degrees);

}  // namespace kestrova::platform
