/*
 * Lets one executable play three roles: the first mode to return an exit code ends the run, so a
 * worker or log window process never calls `run_app`.
 */
#include "app/entry.h"

#include "log/log_window.h"
#include "ocr/windows_ocr_worker.h"
#include "platform/tesseract_ocr_engine.h"

namespace kestrova {

int kestrova_main(int argc, char** argv, const std::function<int()>& run_app) {
  platform::TesseractOcrEngine ocr_engine;
  if (auto code = ocr::windows_ocr_worker_main(argc, argv, ocr_engine)) return *code;
  if (auto code = log::run_log_window(argc, argv)) return *code;
  return run_app();
}

}  // namespace kestrova
