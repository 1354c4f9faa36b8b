#include "app/entry.h"

#include "log/log_window.h"
#include "ocr/windows_ocr_worker.h"

namespace kestrova {

int kestrova_main(int argc, char** argv, const std::function<int()>& run_app) {
  if (auto code = ocr::windows_ocr_worker_main(argc, argv)) return *code;
  if (auto code = log::run_log_window(argc, argv)) return *code;
  return run_app();
}

}  // namespace kestrova
