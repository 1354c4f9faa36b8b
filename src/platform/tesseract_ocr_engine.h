#pragma once
// The platform OCR engine on Linux: Tesseract 5 with Leptonica decoding. The default engine
// reads Traditional Chinese and English ("chi_tra+eng"), the English one English alone; the
// language data is found where Tesseract finds it (TESSDATA_PREFIX, else its built-in folder).

#include "ocr/platform_ocr_engine.h"

namespace kestrova::platform {

class TesseractOcrEngine final : public ocr::PlatformOcrEngine {
 public:
  Status check_ready(bool english) const override;
  Result<std::string> recognise(std::string_view image, bool english) const override;
};

}  // namespace kestrova::platform
