#pragma once
// The program's entry: offers the command line to the OCR worker mode, then to the log
// window mode, and otherwise runs the application.

#include <functional>

#include "ocr/platform_ocr_engine.h"

namespace kestrova {

// `ocr_engine` serves the worker mode; `run_app` builds and runs the application and gives
// its exit code.
int kestrova_main(int argc, char** argv, const ocr::PlatformOcrEngine& ocr_engine,
                  const std::function<int()>& run_app);

}  // namespace kestrova
