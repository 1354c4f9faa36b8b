/*
 * Chooses the log folder's path, creates it and opens it. The in_temporary flag set by the choice
 * decides how creation runs: a plain chain of mkdir calls for the local data folder, or a descent
 * through open descriptors with owner and mode checks below the temporary folder.
 */
#include "log/log_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/app_folders.h"
#include "fs/handle_open.h"

namespace kestrova::log {
namespace {

constexpr std::string_view kLogsFolder = "logs";

fs::IoStatus make_directories(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    // For /a/b/logs this tries /, /a, /a/b and /a/b/logs in turn; EEXIST lets the walk pass over
    // folders that are already there.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fs::errno_failure(errno);
  }
  return {};
}

// One of our own folders inside a folder that others may write to.
fs::IoResult<fs::UniqueFd> open_private_child(int parent_fd, std::string_view name) {
  std::string child(name);
  if (::mkdirat(parent_fd, child.c_str(), 0700) != 0 && errno != EEXIST) return fs::errno_failure(errno);
  auto dir = fs::open_folder_at(parent_fd, child);
  if (!dir) return dir;
  struct stat st {};
  // Owner and mode are read from the open descriptor, not the name, so they describe the very
  // folder that is returned.
  if (::fstat(dir->get(), &st) != 0) return fs::errno_failure(errno);
  if (st.st_uid != ::geteuid()) return fs::refusal(child + " has another owner");
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir->get(), 0700) != 0) return fs::errno_failure(errno);
  return dir;
}

}  // namespace

LogFolder resolve_log_folder() {
  if (auto local = local_application_data_folder()) return {*local / kLogsFolder, false};
  return {temporary_folder() / kAppIdentifier / kLogsFolder, true};
}

std::filesystem::path log_directory() { return resolve_log_folder().path; }

fs::IoResult<fs::UniqueFd> open_log_folder(const std::filesystem::path& path) {
  return fs::open_directory_nofollow(path.native());
}

fs::IoResult<fs::UniqueFd> create_log_folder(const LogFolder& folder) {
  if (!folder.in_temporary) {
    TRY(make_directories(folder.path));
    return open_log_folder(folder.path);
  }
  // Two steps up from <temp>/<app>/logs gives <temp>, which is opened by path; the two names below
  // it are then opened relative to their parent's descriptor.
  std::filesystem::path temp = folder.path.parent_path().parent_path();
  TRY(make_directories(temp));
  auto temp_fd = open_log_folder(temp);
  if (!temp_fd) return temp_fd;
  auto app = open_private_child(temp_fd->get(), folder.path.parent_path().filename().native());
  if (!app) return app;
  return open_private_child(app->get(), folder.path.filename().native());
}

bool is_session_part_name(std::string_view name) noexcept {
  if (name.size() < 8 || name.size() > 127) return false;
  if (!name.starts_with("session-") || !name.ends_with(".jsonl")) return false;
  // The set has no slash, so an accepted name cannot lead out of the folder.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '.';
  });
}

}  // namespace kestrova::log
