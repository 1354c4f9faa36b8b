#pragma once
// The platform OCR engine on Linux: Tesseract 5 with Leptonica decoding. The default engine
// reads Traditional Chinese and English ("chi_tra+eng"), the English one English alone; the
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

  using Engine = std::shared_ptr<tesseract::TessBaseAPI>;

 private:
  Result<Engine> take_engine(bool english);

  std::optional<bool> started_english_;
  std::future<Result<Engine>> started_;
};

}  // namespace kestrova::platform
