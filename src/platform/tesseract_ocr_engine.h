#pragma once
// The platform OCR engine on Linux: Tesseract 5 with Leptonica decoding. The default engine
// reads Traditional Chinese and English ("chi_tra+eng"), with an English one beside it for the
// letters and digits of an invoice number; the English engine reads English alone; the
// language data is found where Tesseract finds it (TESSDATA_PREFIX, else its built-in folder).

#include <future>
#include <memory>
#include <optional>

#include "ocr/platform_ocr_engine.h"

namespace tesseract {
class TessBaseAPI;
}

namespace kestrova::platform {

class TesseractOcrEngine final : public ocr::PlatformOcrEngine {
 public:
  TesseractOcrEngine() = default;
  TesseractOcrEngine(const TesseractOcrEngine&) = delete;
  TesseractOcrEngine& operator=(const TesseractOcrEngine&) = delete;
  // Waits for an engine still being started.
  ~TesseractOcrEngine() override;

  Status check_ready(bool english) const override;
  // Loads the language data on a thread of its own (about half a second for "chi_tra+eng").
  void start(bool english) override;
  Result<std::string> recognise(std::string_view image, bool english) override;

  // The page's engine, and the one of Latin letters and digits a reading settles a number's
  // disputed symbols with (the same engine for an English reading).
  struct Engines {
    std::shared_ptr<tesseract::TessBaseAPI> page, latin;
  };

 private:
  Result<Engines> take_engines(bool english);

  std::optional<bool> started_english_;
  std::future<Result<Engines>> started_;
};

}  // namespace kestrova::platform
