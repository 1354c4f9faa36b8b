#pragma once
// Whole-file locks that never wait. Open-file-description locks (F_OFD_SETLK) belong to
// the open file, not the process: closing another descriptor of the same file keeps them,
// and a second open of the file in this process conflicts like another process would.

namespace kestrova::log {

enum class LockAttempt { Acquired, WouldBlock, Failed };

enum class LockKind { Shared, Exclusive };

// On Failed, errno tells why.
LockAttempt try_lock_whole_file(int fd, LockKind kind) noexcept;
void unlock_whole_file(int fd) noexcept;

}  // namespace kestrova::log
