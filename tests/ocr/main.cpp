// The OCR tests' program is also its own platform OCR worker: the parent side of the
// recognition commands starts this very executable with the worker switches. A test can put
// a misbehaving worker in place of the real one through KESTROVA_TEST_FAKE_OCR_WORKER.

#include <gtest/gtest.h>

#include "ocr/windows_ocr_worker.h"
#include "ocr_test_support.h"
#include "platform/tesseract_ocr_engine.h"

int main(int argc, char** argv) {
  if (auto code = kestrova::ocr::testing::fake_worker_main(argc, argv)) return *code;
  kestrova::platform::TesseractOcrEngine engine;
  if (auto code = kestrova::ocr::windows_ocr_worker_main(argc, argv, engine)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
