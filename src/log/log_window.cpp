#include "log/log_window.h"

namespace kestrova::log {

// The log window is not part of this build yet: the command line is never taken.
std::optional<int> run_log_window(int, char**) { return std::nullopt; }

}  // namespace kestrova::log
