#pragma once
// Where the runtime log lives and how its session files are named and probed. Shared by
// the log writer and the log window.

#include <filesystem>
#include <string_view>

namespace kestrova::log {

// "logs" in the application's folder of the local state ($XDG_STATE_HOME, else
// ~/.local/state); when neither resolves, in the temporary folder ($TMPDIR, else /tmp).
// Computes the path only; nothing is created.
std::filesystem::path log_directory();

// 8 to 127 bytes, "session-" ... ".jsonl", only digits, a-z, "-" and ".".
bool is_session_part_name(std::string_view name) noexcept;

// True while another open file holds the session's ".active.lock" exclusively: a shared
// attempt that never waits is refused. Any other outcome, a missing file included, is false.
bool session_is_running(const std::filesystem::path& directory, std::string_view session_id);

}  // namespace kestrova::log
