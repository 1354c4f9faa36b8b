#pragma once
// Where the runtime log lives and how it is created. Shared by the log writer and the log
// window.

#include <filesystem>
#include <string_view>

#include "fs/io_error.h"
#include "fs/unique_fd.h"

namespace kestrova::log {

struct LogFolder {
  std::filesystem::path path;
  // Under the shared temporary folder: the two folders of our own are checked for
  // owner and links and kept at mode 0700.
  bool in_temporary = false;
};

// "logs" in the application's local data folder; when that does not resolve, in the
// temporary folder.
LogFolder resolve_log_folder();

// The path of resolve_log_folder(). Computes the path only; nothing is created.
std::filesystem::path log_directory();

// Opens an existing log folder by its path (links on the way are followed).
fs::IoResult<fs::UniqueFd> open_log_folder(const std::filesystem::path& path);

// Creates the folder and every missing parent (new folders 0700). Under the temporary
// folder "com.tallmarsh.app" and "logs" must be real folders owned by this user; their
// mode is set to 0700. Gives the opened log folder.
fs::IoResult<fs::UniqueFd> create_log_folder(const LogFolder& folder);

// 8 to 127 bytes, "session-" ... ".jsonl", only digits, a-z, "-" and ".".
bool is_session_part_name(std::string_view name) noexcept;

}  // namespace kestrova::log
