#pragma once
// Where the runtime log lives: "logs" in the application's local state folder, or under
// the temporary folder when no state folder can be named.

#include <filesystem>

#include "log/log_fd.h"

namespace kestrova::log {

struct LogFolder {
  std::filesystem::path path;
  // Under the shared temporary folder: the two folders of our own are checked for
  // owner and links and kept at mode 0700.
  bool in_temporary = false;
};

// $XDG_STATE_HOME/com.tallmarsh.app/logs (default ~/.local/state/...); a relative or empty
// variable does not count. Without either, $TMPDIR (or /tmp)/com.tallmarsh.app/logs.
LogFolder resolve_log_folder();

// The path of resolve_log_folder(); does not create it.
std::filesystem::path log_directory();

// Creates the folder and every missing parent (new folders 0700). Under the temporary
// folder "com.tallmarsh.app" and "logs" must be real folders owned by this user; their
// mode is set to 0700. Gives the opened log folder.
IoResult<UniqueFd> create_log_folder(const LogFolder& folder);

}  // namespace kestrova::log
