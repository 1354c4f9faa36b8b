#pragma once
// One running instance per user: an exclusive open-file-description lock on a file in the
// runtime folder, held for the life of the process.

#include <expected>
#include <filesystem>
#include <string>

namespace kestrova::platform {

class InstanceLock {
 public:
  enum class Failure { HeldElsewhere, Unavailable };

  // Takes the lock on `file` without waiting. HeldElsewhere when another process holds it;
  // Unavailable (with errno in `error_number`) when the file cannot be opened or locked.
  static std::expected<InstanceLock, Failure> acquire(const std::filesystem::path& file,
                                                      int* error_number = nullptr);

  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// The lock file: "<identifier>.instance.lock" in $XDG_RUNTIME_DIR, else "instance.lock" in
// the local application-data folder (created 0700 when missing). Empty when neither exists.
std::filesystem::path instance_lock_path(const std::string& identifier);

}  // namespace kestrova::platform
