// The desktop executable: the run modes, then the application window.

#include "core/entry.h"
#include "platform/desktop_app.h"
#include "platform/tesseract_ocr_engine.h"

int main(int argc, char** argv) {
  const kestrova::platform::TesseractOcrEngine ocr_engine;
  return kestrova::kestrova_main(argc, argv, ocr_engine,
                                 [argc, argv] { return kestrova::platform::run_desktop_app(argc, argv); });
}
