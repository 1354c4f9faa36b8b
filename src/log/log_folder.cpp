#include "log/log_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "log/file_lock.h"

namespace kestrova::log {
namespace {

constexpr std::string_view kAppFolder = "com.tallmarsh.app";
constexpr std::string_view kLogsFolder = "logs";

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr || *value == '\0' || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

IoResult<void> make_directories(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(last_os_error("create " + partial.string()));
    }
  }
  return {};
}

// One of our own folders inside a folder that others may write to.
IoResult<UniqueFd> open_private_child(int parent_fd, std::string_view name) {
  std::string child(name);
  if (::mkdirat(parent_fd, child.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(last_os_error("create " + child));
  }
  int fd = ::openat(parent_fd, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error("open " + child));
  UniqueFd dir(fd);
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return std::unexpected(last_os_error("inspect " + child));
  if (st.st_uid != ::geteuid()) return std::unexpected(io_error(std::errc::permission_denied, child + " has another owner"));
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) {
    return std::unexpected(last_os_error("protect " + child));
  }
  return dir;
}

}  // namespace

LogFolder resolve_log_folder() {
  if (auto state = absolute_env("XDG_STATE_HOME")) return {*state / kAppFolder / kLogsFolder, false};
  if (auto home = absolute_env("HOME")) return {*home / ".local" / "state" / kAppFolder / kLogsFolder, false};
  std::filesystem::path temp = absolute_env("TMPDIR").value_or("/tmp");
  return {temp / kAppFolder / kLogsFolder, true};
}

std::filesystem::path log_directory() { return resolve_log_folder().path; }

IoResult<UniqueFd> create_log_folder(const LogFolder& folder) {
  if (!folder.in_temporary) {
    if (auto made = make_directories(folder.path); !made) return std::unexpected(made.error());
    return open_directory(folder.path.string());
  }
  std::filesystem::path temp = folder.path.parent_path().parent_path();
  if (auto made = make_directories(temp); !made) return std::unexpected(made.error());
  auto temp_fd = open_directory(temp.string());
  if (!temp_fd) return std::unexpected(temp_fd.error());
  auto app = open_private_child(temp_fd->get(), folder.path.parent_path().filename().native());
  if (!app) return std::unexpected(app.error());
  return open_private_child(app->get(), folder.path.filename().native());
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
