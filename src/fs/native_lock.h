#pragma once
// Lock folders: an empty "metadata.lock" in an application folder, locked exclusively to
// serialise writes within the process and between processes. Every lock takes a fresh
// handle of the file, and the folder and file are re-verified before and after locking.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "fs/fs_core.h"
#include "fs/io_error.h"
#include "fs/unique_fd.h"

namespace kestrova::fs {

inline constexpr std::string_view kLockFileName = "metadata.lock";
inline constexpr std::chrono::milliseconds kLockWait{4000};
inline constexpr std::chrono::milliseconds kLockRetryInterval{5};

// A held exclusive lock. Share it through a shared_ptr where several owners need it; the
// lock goes when the guard does.
class NativeLockGuard {
 public:
  explicit NativeLockGuard(UniqueFd locked) : fd_(std::move(locked)) {}
  NativeLockGuard(NativeLockGuard&&) noexcept = default;
  NativeLockGuard& operator=(NativeLockGuard&&) noexcept = default;
  ~NativeLockGuard();

  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

class NativeLockDirectory {
 public:
  // Protects the folder, creates it and its lock file, and records the file as protected.
  static Result<std::shared_ptr<NativeLockDirectory>> open(FsCore& fs, std::string_view folder);

  // Waits up to 4 s, trying every 5 ms.
  Result<NativeLockGuard> lock() const;
  // One try: nullopt when the lock is held elsewhere.
  Result<std::optional<NativeLockGuard>> try_lock() const;
  // The folder still is the one opened, and the handle is its one-link "metadata.lock".
  Status verify(int lock_file) const;
  // The same check with the reference handle that this object keeps.
  Status verify() const { return verify(lock_file_.get()); }

  const std::string& path() const { return path_; }

 private:
  NativeLockDirectory(std::string path, UniqueFd folder, UniqueFd lock_file)
      : path_(std::move(path)), folder_(std::move(folder)), lock_file_(std::move(lock_file)) {}

  Result<UniqueFd> open_verified_handle() const;

  std::string path_;
  UniqueFd folder_;
  UniqueFd lock_file_;  // reference identity only; never locked
};

// Read-write, no link followed; a regular file with exactly one link, else invalid input.
IoResult<UniqueFd> open_lock_file(int dir, std::string_view name, bool create_new);
// True when both handles denote the same file and each has exactly one link.
IoResult<bool> same_file_handle(int a, int b);
Result<UniqueFd> native_lock_open_error(IoResult<UniqueFd> reopened);

}  // namespace kestrova::fs
