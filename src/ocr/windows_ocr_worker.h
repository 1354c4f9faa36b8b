#pragma once
#include <optional>

namespace kestrova::ocr {
// Serves one recognition request on the standard streams when the command line asks for the
// worker mode; gives the exit code then, and none when the command line is not for it.
std::optional<int> windows_ocr_worker_main(int argc, char** argv);
}  // namespace kestrova::ocr
