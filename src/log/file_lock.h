#pragma once
// Whole-file advisory locks between open files (OFD locks): held per open file, not per
// process, so closing another descriptor of the same file never drops them.

#include <system_error>
#include <utility>

namespace kestrova::log {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

enum class LockMode { Shared, Exclusive };

// One attempt that never waits to lock the whole file (every byte, present and future).
// Another holder shows as an error for which `is_lock_conflict` is true.
std::error_code try_lock_file(int fd, LockMode mode);

bool is_lock_conflict(const std::error_code& error) noexcept;

// Unlocks the whole file, ignoring any error.
void release_file_lock(int fd) noexcept;

}  // namespace kestrova::log
