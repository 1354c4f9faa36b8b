#include <iostream>

#include "core/entry.h"
#include "host/ipc_shell.h"
#include "platform/tesseract_ocr_engine.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const kestrova::platform::TesseractOcrEngine ocr_engine;
  return kestrova::kestrova_main(argc, argv, ocr_engine,
                                 [] { return kestrova::host::run_ipc_shell(std::cin, std::cout); });
}
