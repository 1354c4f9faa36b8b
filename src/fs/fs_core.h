#pragma once
// The gate through which every command reaches a folder or file outside the application's
// own folders: a path is allowed only below a registered folder whose held handle is still
// what the folder's path opens to now, and never inside a protected folder.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/command_error.h"
#include "fs/atomic_replace.h"
#include "fs/control_file.h"
#include "fs/directory_identity.h"
#include "fs/protected_directories.h"
#include "fs/unique_fd.h"

namespace kestrova::fs {

// Records a folder as a source of the snapshot provenance register. The caller binds the
// register and the proof of the held capture lock. Grants and default folders go on when it
// fails; ensure_directory passes its error on unchanged.
using RegisterSource = std::function<Status(const std::string& path, const DirectoryIdentity& identity)>;

// Normalized folder path -> the folder's shared handle.
using DirectoryHandles = std::unordered_map<std::string, SharedFd>;

struct AllowedRoot {
  SharedFd root;
  std::string rest;  // relative path below the root ("" for the root itself)
};

// A folder handle found outside every protected folder by one check of the whole table. The
// opens made through it check each file's own identity only; the series it serves (one scan's
// reads under the capture lock) ends with a full check again, so a table that fails meanwhile
// still fails the series as a whole.
class CheckedFolder {
 public:
  int get() const { return fd_; }

 private:
  friend class FsCore;
  CheckedFolder(int fd, ProtectedDirectories::Verified verified) : fd_(fd), verified_(verified) {}

  int fd_;
  ProtectedDirectories::Verified verified_;
};

class FsCore {
 public:
  static std::shared_ptr<FsCore> create();
  FsCore();
  FsCore(const FsCore&) = delete;
  FsCore& operator=(const FsCore&) = delete;

  const std::shared_ptr<ProtectedDirectories>& protected_table() const { return protected_; }

  bool is_allowed(std::string_view path);
  // True when the root path still opens (protected check on every component) to the held folder.
  bool root_matches(std::string_view root, int handle);
  Result<AllowedRoot> resolve_allowed_root(std::string_view path);
  // The normalized path of the folder, created below its registered folder when missing.
  Result<std::string> ensure_allowed_directory(std::string_view path_text);
  Result<UniqueFd> open_allowed_directory(std::string_view path);
  Result<UniqueFd> open_file_in(int dir, std::string_view name);
  // The folder's check of open_file_in, made once for a series of opens in it.
  Result<CheckedFolder> check_folder(int dir);
  Result<UniqueFd> open_file_in(const CheckedFolder& folder, std::string_view name);
  Result<UniqueFd> open_allowed_file(std::string_view path);
  // The check that a folder may become a registered folder: existing, unprotected.
  Result<std::string> open_storage_directory(std::string_view path);
  Result<std::string> register_allowed_directory(std::string_view path, const RegisterSource& register_source);
  // Every entry is checked; only then the map is replaced as a whole.
  Status replace_picker_directories(DirectoryHandles directories);
  Status protect_directory(std::string_view path);
  // See ProtectedDirectories::protect_existing: false when there is no folder to protect.
  Result<bool> protect_existing_directory(std::string_view path);
  // See ProtectedDirectories::reserve.
  Status reserve_directory(std::string_view path);
  Result<ProtectedDirectories::Locked> protected_guard();
  Status reject_protected_handle(int fd);

  // One shared ControlFile per path.
  std::shared_ptr<ControlFile> control_file(std::string_view path);
  // The settings file: read whole (no cap); absent, or the text of a JSON object.
  Result<std::optional<std::string>> read_control_file(std::string_view path);
  Status write_control_file(std::string_view path, std::string_view text);

 private:
  std::optional<AllowedRoot> deepest_root(const DirectoryHandles& map, std::mutex& mutex, std::string_view normalized,
                                          std::optional<AllowedRoot> best, std::size_t& best_depth);

  std::shared_ptr<ProtectedDirectories> protected_;
  std::mutex allowed_mutex_;
  DirectoryHandles allowed_;
  std::mutex picker_mutex_;
  DirectoryHandles picker_;
  std::mutex control_mutex_;
  std::unordered_map<std::string, std::shared_ptr<ControlFile>> control_files_;
};

// Walks (and with `create`, makes) a relative path below a registered root, checking every
// handle against the protected table.
Result<UniqueFd> open_relative_directories(FsCore& fs, int root, std::string_view relative, bool create);

// A default photo folder: not a link, created when missing, at its canonical path, then
// registered as an allowed folder.
Result<std::string> validate_default_save_directory(FsCore& fs, std::string_view path,
                                                    const RegisterSource& register_source);

// Outcome of a settings replacement as the settings commands answer it.
Status map_settings_write_outcome(const ReplaceResult& result);

}  // namespace kestrova::fs
