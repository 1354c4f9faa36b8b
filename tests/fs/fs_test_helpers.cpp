/*
 * Gives the file-layer tests their isolation and their means of observation. Work that might
 * block, or that gives up privileges, runs in a forked child with a deadline, and only its exit
 * code or signal comes back. Open watches and mounts are tied to the lifetime of an object, so a
 * test sets them up before the action it observes.
 */
#include "fs/fs_test_helpers.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kestrova::fs::testing {

// The child works on a copy of the caller's memory, so changes made by `body` are lost to the
// parent. It leaves through _exit, so destructors of the caller's objects do not run a second time
// there.
ChildOutcome run_in_child(const std::function<int()>& body, std::chrono::seconds deadline) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::alarm(static_cast<unsigned>(deadline.count()));
    // Stays in place when `body` throws, so an exception shows up as exit code 99.
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  // A signal delivered to the parent can interrupt the wait, which is then started again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildOutcome out;
  if (WIFEXITED(status)) {
    out.exited = true;
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

bool become_unprivileged() {
  // Groups go first and the uid last, because giving up root also gives up the right to change the
  // other two.
  if (::setgroups(0, nullptr) != 0) return false;
  if (::setresgid(kNogroup, kNogroup, kNogroup) != 0) return false;
  if (::setresuid(kNobody, kNobody, kNobody) != 0) return false;
  // A changed uid makes the process undumpable, which hides /proc/self/fd from it.
  if (::prctl(PR_SET_DUMPABLE, 1) != 0) return false;
  return ::geteuid() == kNobody;
}

bool running_as_root() { return ::geteuid() == 0; }

int count_temp_names(const std::filesystem::path& dir) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Matches at position 0 only: ".tmp-1" counts, "a.tmp-1" does not.
    if (entry.path().filename().string().rfind(".tmp-", 0) == 0) ++n;
  }
  return n;
}

void make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
}

OpenWatch::OpenWatch(const std::filesystem::path& path) {
  // Non-blocking, so that saw_open can ask without waiting when nothing has happened.
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0 || ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) throw std::runtime_error("inotify failed");
}

OpenWatch::~OpenWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool OpenWatch::saw_open() {
  alignas(struct inotify_event) char buffer[4096];
  // Reading takes the pending events away, so a later call reports only newer opens. With none
  // pending the read fails and the answer is false.
  ssize_t n = ::read(fd_, buffer, sizeof buffer);
  return n > 0;
}

SmallTmpfs::SmallTmpfs(const std::filesystem::path& mount_point, const std::filesystem::path& source)
    : mount_point_(mount_point) {
  std::filesystem::create_directories(mount_point_);
  // A refused mount does not throw; callers have to ask mounted().
  mounted_ = source.empty() ? ::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k") == 0
                            : ::mount(source.c_str(), mount_point_.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

SmallTmpfs::~SmallTmpfs() {
  // A lazy unmount succeeds even while handles into the mount are still open.
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
}

}  // namespace kestrova::fs::testing
