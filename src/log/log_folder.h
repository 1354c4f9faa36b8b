#pragma once
// Where the runtime log lives and how its session files are named and probed. Shared by
// the log writer and the log window.

#include <filesystem>
#include <string_view>

#include "log/log_fd.h"

namespace kestrova::log {

struct LogFolder {
  std::filesystem::path path;
  // Under the shared temporary folder: the two folders of our own are checked for
  // owner and links and kept at mode 0700.
  bool in_temporary = false;
};

// "logs" in the application's folder of the local state ($XDG_STATE_HOME, else
// ~/.local/state; relative or empty values do not count); when neither resolves, in the
// temporary folder ($TMPDIR, else /tmp).
LogFolder resolve_log_folder();

// The path of resolve_log_folder(). Computes the path only; nothing is created.
std::filesystem::path log_directory();

// Creates the folder and every missing parent (new folders 0700). Under the temporary
// folder "com.tallmarsh.app" and "logs" must be real folders owned by this user; their
// mode is set to 0700. Gives the opened log folder.
IoResult<UniqueFd> create_log_folder(const LogFolder& folder);

// 8 to 127 bytes, "session-" ... ".jsonl", only digits, a-z, "-" and ".".
bool is_session_part_name(std::string_view name) noexcept;

// True while another open file holds the session's ".active.lock" exclusively: a shared
// attempt that never waits is refused. Any other outcome, a missing file included, is false.
bool session_is_running(const std::filesystem::path& directory, std::string_view session_id);

}  // namespace kestrova::log
