#include "platform/text_skew.h"

#include <cmath>

namespace kestrova::platform {

std::optional<SkewEstimate> estimate_text_skew(PIX* binary) {
  l_float32 angle = 0, confidence = 0, score = 0;
  // Sweep ±24° in 1° steps on a 4× reduced copy, then a binary search to 0.05°: Leptonica has no
  // confidence in an angle near the end of the sweep, and a turn of 20° seen from the side slants
  // some lines more.
  if (pixFindSkewSweepAndSearchScore(binary, &angle, &confidence, &score, 4, 2, 0.0f, 24.0f, 1.0f, 0.05f) != 0) {
    return std::nullopt;
  }
  return SkewEstimate{angle, confidence};
}

PixPtr turn_page(PIX* grey, double degrees) {
  constexpr double kRadiansPerDegree = M_PI / 180;
  // Given the size, Leptonica embeds the page in a larger one first: no corner is cut off.
  return PixPtr(pixRotate(grey, static_cast<float>(degrees * kRadiansPerDegree), L_ROTATE_AREA_MAP,
                          L_BRING_IN_WHITE, pixGetWidth(grey), pixGetHeight(grey)));
}

}  // namespace kestrova::platform
