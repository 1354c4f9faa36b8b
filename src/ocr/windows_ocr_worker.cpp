#include "ocr/windows_ocr_worker.h"

namespace kestrova::ocr {

// The worker mode is not part of this build yet: the command line is never taken.
std::optional<int> windows_ocr_worker_main(int, char**) { return std::nullopt; }

}  // namespace kestrova::ocr
