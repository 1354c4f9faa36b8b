#pragma once
// Retention over every session in the log folder: age, total size, and the meta and lock
// files of sessions that have neither parts nor a running process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/io_error.h"
#include "log/session_files.h"

namespace kestrova::log {

struct LogFolderEntry {
  std::string name;
  bool is_directory = false;
  bool is_link = false;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;  // last write, seconds since 1970
};

// The folder's entries as lstat sees them; entries that vanish while listed are left out.
fs::IoResult<std::vector<LogFolderEntry>> list_log_folder(int dir_fd);

// Sum of the sizes of "session-*.meta.json" entries, whatever their kind.
std::uint64_t sum_session_meta_files(const std::vector<LogFolderEntry>& listing);

// `current_part` (a file name in the folder) is never deleted nor counted. Stops at the
// first listing or deletion that fails.
fs::IoStatus enforce_log_retention(int dir_fd, std::uint64_t now_ms, const LogLimits& limits,
                                   const std::optional<std::string>& current_part);

}  // namespace kestrova::log
