#pragma once
// The system OCR engine that the platform worker mode drives. The Linux layer provides it
// (Tesseract); the worker mode around it only sees text or an error.

#include <string>
#include <string_view>

#include "core/command_error.h"

namespace kestrova::ocr {

// Image size limits, checked before the whole image is decoded.
inline constexpr long kMaxImageSide = 16384;
inline constexpr long long kMaxImagePixels = 32000000;

inline bool image_size_supported(long width, long height) {
  return width >= 1 && width <= kMaxImageSide && height >= 1 && height <= kMaxImageSide &&
         static_cast<long long>(width) * height <= kMaxImagePixels;
}

class PlatformOcrEngine {
 public:
  virtual ~PlatformOcrEngine() = default;
  // Creates the engine for the default languages or English alone, as a probe does.
  virtual Status check_ready(bool english) const = 0;
  // Begins creating the engine that the next recognise() in the same languages takes, so that
  // its start overlaps the wait for the image. An engine that starts nothing early is correct.
  virtual void start(bool english) { (void)english; }
  // Decodes the image bytes and recognises them: the engine's text, as it gives it. The image's
  // own errors come before the engine's.
  virtual Result<std::string> recognise(std::string_view image, bool english) = 0;
};

}  // namespace kestrova::ocr
