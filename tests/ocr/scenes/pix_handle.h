#pragma once
// Owns a Leptonica image for the scene generator.

#include <leptonica/allheaders.h>

#include <memory>

namespace kestrova::scenes {

struct PixFree {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixFree>;

}  // namespace kestrova::scenes
