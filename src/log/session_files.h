#pragma once
// The files of one log session in the log folder: names, the session meta record and
// the session lock, and the lock probes other processes rely on.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fs/io_error.h"
#include "fs/unique_fd.h"
#include "log/log_folder.h"

namespace kestrova::log {

struct LogLimits {
  std::uint64_t maxFileBytes = 10485760;
  std::uint64_t maxTotalBytes = 134217728;
  std::uint64_t retentionSeconds = 2592000;
};

inline constexpr std::string_view kSessionPrefix = "session-";
inline constexpr std::string_view kPartSuffix = ".jsonl";
inline constexpr std::string_view kMetaSuffix = ".meta.json";
inline constexpr std::string_view kLockSuffix = ".active.lock";
inline constexpr std::string_view kVerboseLockName = ".verbose.lock";
// Every file of the log is private to the user.
inline constexpr mode_t kLogFileMode = 0600;

// Start time (13 digits), process id (10 digits) and 16 hex digits of the random bytes.
std::string make_session_id(std::uint64_t started_ms, std::uint32_t pid, const std::array<std::uint8_t, 8>& random);

// "session-<id>-<part, at least 6 digits>.jsonl"
std::string part_file_name(std::string_view session_id, std::uint64_t part);
std::string meta_file_name(std::string_view session_id);
std::string lock_file_name(std::string_view session_id);

// 1 to 95 characters, hex digits (either case) and "-".
bool is_session_id_text(std::string_view id) noexcept;

// The part number of `name` when it is "<prefix><decimal>.jsonl" (one optional leading
// "+", the number fits in 64 bits).
std::optional<std::uint64_t> parse_part_number(std::string_view prefix, std::string_view name) noexcept;

// `given` when it is 12 lower-case hex digits, else "000000000000".
std::string_view checked_build_revision(std::string_view given) noexcept;
// The source revision the build was configured from, checked as above.
std::string_view build_revision() noexcept;

// The meta record as compact JSON, without a line feed.
std::string serialize_session_meta(std::string_view session_id, std::uint64_t started_ms, const LogLimits& limits);

// The session's lock file, open and locked exclusively. Dropping it releases the lock.
class SessionLockGuard {
 public:
  explicit SessionLockGuard(fs::UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  fs::UniqueFd fd_;
};

// Locks the session's lock file (creating it when missing, never truncating it) and
// writes the meta file in place. A lock held by anyone else fails with a would-block error.
fs::IoResult<SessionLockGuard> write_session_meta(int dir_fd, std::string_view session_id, std::uint64_t started_ms,
                                                  const LogLimits& limits);

// True while another open file holds a lock on ".verbose.lock".
bool detailed_lock_held(int dir_fd);
bool detailed_lock_held(const std::filesystem::path& directory);

// True while another open file holds the session's ".active.lock" exclusively: a shared
// attempt that never waits is refused. Any other outcome, a missing file included, is false.
bool session_is_running(int dir_fd, std::string_view session_id);
bool session_is_running(const std::filesystem::path& directory, std::string_view session_id);

}  // namespace kestrova::log
