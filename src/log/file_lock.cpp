#include "log/file_lock.h"

#include <errno.h>
#include <fcntl.h>

namespace kestrova::log {
namespace {

int set_lock(int fd, short type) noexcept {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however far it grows
  lock.l_pid = 0;  // required for OFD locks
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace

LockAttempt try_lock_whole_file(int fd, LockKind kind) noexcept {
  if (set_lock(fd, kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK) == 0) return LockAttempt::Acquired;
  if (errno == EAGAIN || errno == EACCES) return LockAttempt::WouldBlock;
  return LockAttempt::Failed;
}

void unlock_whole_file(int fd) noexcept { set_lock(fd, F_UNLCK); }

}  // namespace kestrova::log
