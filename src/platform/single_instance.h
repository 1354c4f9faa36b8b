#pragma once
// One running instance per user: an exclusive open-file-description lock on a file in the
// runtime folder, held for the life of the process.

#include <expected>
#include <filesystem>

#include "fs/unique_fd.h"

namespace kestrova::platform {

class InstanceLock {
 public:
  enum class Failure { HeldElsewhere, Unavailable };

  // Takes the lock on `file` without waiting. HeldElsewhere when another process holds it;
  // Unavailable (with errno in `error_number`) when the file cannot be opened or locked.
  static std::expected<InstanceLock, Failure> acquire(const std::filesystem::path& file,
                                                      int* error_number = nullptr);

  InstanceLock(InstanceLock&&) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) = delete;

 private:
  explicit InstanceLock(fs::UniqueFd fd) : fd_(std::move(fd)) {}
  fs::UniqueFd fd_;
};

// The lock file: "com.tallmarsh.app.instance.lock" in the runtime folder, else
// "instance.lock" in the local application-data folder (created 0700 when missing). Empty
// when neither exists.
std::filesystem::path instance_lock_path();

}  // namespace kestrova::platform
