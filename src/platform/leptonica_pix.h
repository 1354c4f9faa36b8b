#pragma once
// Ownership of Leptonica images for the platform OCR engine's passes.

#include <leptonica/allheaders.h>

#include <memory>

namespace kestrova::platform {

struct PixFree {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixFree>;

}  // namespace kestrova::platform
