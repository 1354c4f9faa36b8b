#pragma once
// The front end crops a photo to the upright rectangle around the paper, so a paper turned or
// seen from the side arrives turned, with the table in the crop's corners, and its text lines
// slanted and converging. The paper's own outline says how: its four corners are found on the
// paper mask and the paper is mapped back to an upright rectangle before it is read.

#include <array>
#include <optional>

#include "platform/leptonica_pix.h"

namespace kestrova::platform {

// Corners in pixels of the photo: top left, top right, bottom right, bottom left (x, y each).
struct PaperQuad {
  std::array<double, 8> corners{};
};

// The quadrilateral of the paper on a 1 bpp mask of it (paper set), scaled by `to_photo` to
// the photo's pixels; none when the mask is not a four-sided paper (a shadow cut it, a turn
// past what the front end crops) or when the paper already stands upright and fills the crop.
std::optional<PaperQuad> find_paper_quad(PIX* mask, double to_photo_x, double to_photo_y, int photo_width,
                                         int photo_height);

// The paper mapped to an upright rectangle as large as its longer opposite sides; the parts
// of the rectangle outside the photo come in white.
PixPtr straighten_paper(PIX* grey, const PaperQuad& quad);

}  // namespace kestrova::platform
