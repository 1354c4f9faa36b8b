#pragma once
#include <optional>

namespace kestrova::log {
// Runs the log window when the command line asks for it (--logs, --log-window) and gives
// the exit code; none when the command line is not for it.
std::optional<int> run_log_window(int argc, char** argv);
}  // namespace kestrova::log
