#pragma once
// The log window run mode: follows the newest running session of the log folder (else
// the newest session) on the terminal, until the output closes or after one pass.

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::log {

// Runs the log window when the command line asks for it (--logs, --log-window) and gives
// the exit code; none when the command line is not for it. Failing to start a window or
// to enable detailed logs gives 1.
std::optional<int> run_log_window(int argc, char** argv);

// The session id named by a meta file of the log folder ("session-" + id + ".meta.json",
// a regular file, an id of 1 to 95 bytes of hex digits and "-"), or none.
std::optional<std::string> session_meta_id(const std::filesystem::directory_entry& entry);

}  // namespace kestrova::log
