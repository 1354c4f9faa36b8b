#include "log/log_folder.h"

#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <string>

#include "log/file_lock.h"

namespace kestrova::log {
namespace {

constexpr std::string_view kAppFolder = "com.tallmarsh.app";
constexpr std::string_view kLogFolder = "logs";

// An environment value usable as a base folder: set and absolute (relative values are
// ignored, as the XDG rules ask).
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> local_state_folder() {
  if (auto state = absolute_env("XDG_STATE_HOME")) return state;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "state";
  return std::nullopt;
}

}  // namespace

std::filesystem::path log_directory() {
  if (auto base = local_state_folder()) return *base / kAppFolder / kLogFolder;
  std::filesystem::path temp = absolute_env("TMPDIR").value_or("/tmp");
  return temp / kAppFolder / kLogFolder;
}

bool is_session_part_name(std::string_view name) noexcept {
  if (name.size() < 8 || name.size() > 127) return false;
  if (!name.starts_with("session-") || !name.ends_with(".jsonl")) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '.';
  });
}

bool session_is_running(const std::filesystem::path& directory, std::string_view session_id) {
  std::string name = "session-";
  name += session_id;
  name += ".active.lock";
  UniqueFd file(::open((directory / name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) return false;
  std::error_code attempt = try_lock_file(file.get(), LockMode::Shared);
  if (!attempt) {
    release_file_lock(file.get());
    return false;
  }
  return is_lock_conflict(attempt);
}

}  // namespace kestrova::log
