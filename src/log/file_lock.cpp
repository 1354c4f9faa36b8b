/*
 * Wraps non-blocking whole-file locks and the descriptors they are taken on.
 */
#include "log/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrova::log {
namespace {

int set_whole_file_lock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however far it grows
  lock.l_pid = 0;  // required for OFD locks
  return ::fcntl(fd, F_OFD_SETLK, &lock);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // Closes the descriptor held so far before taking the other; without the self check, assigning
    // a guard to itself would close its own file.
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::error_code try_lock_file(int fd, LockMode mode) {
  if (set_whole_file_lock(fd, mode == LockMode::Shared ? F_RDLCK : F_WRLCK) == 0) return {};
  return {errno, std::generic_category()};
}

bool is_lock_conflict(const std::error_code& error) noexcept {
  // POSIX lets a lock conflict surface as either EAGAIN or EACCES, so both count; other errors are
  // real failures.
  return error == std::errc::resource_unavailable_try_again || error == std::errc::permission_denied;
}

void release_file_lock(int fd) noexcept { (void)set_whole_file_lock(fd, F_UNLCK); }

}  // namespace kestrova::log
