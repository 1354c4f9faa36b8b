/*
 * Takes and releases whole-file locks through a single fcntl helper, reporting a conflict as false
 * and other failures as errors.
 */
#include "fs/ofd_lock.h"

#include <fcntl.h>

#include <cerrno>

namespace kestrova::fs {
namespace {

int set_lock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however far it grows
  lock.l_pid = 0;  // required for OFD locks
  while (true) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    // A signal may interrupt the call, so only EINTR is retried; waiting for a busy lock is left
    // to the caller.
    if (errno != EINTR) return errno;
  }
}

IoResult<bool> try_lock(int fd, short type) {
  int err = set_lock(fd, type);
  if (err == 0) return true;
  // POSIX allows either code for a conflicting lock.
  if (err == EAGAIN || err == EACCES) return false;
  return errno_failure(err);
}

}  // namespace

IoResult<bool> OfdLock::try_lock_exclusive(int fd) { return try_lock(fd, F_WRLCK); }
IoResult<bool> OfdLock::try_lock_shared(int fd) { return try_lock(fd, F_RDLCK); }

IoStatus OfdLock::unlock(int fd) {
  if (int err = set_lock(fd, F_UNLCK); err != 0) return errno_failure(err);
  return {};
}

}  // namespace kestrova::fs
