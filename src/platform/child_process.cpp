#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace kestrova {
namespace {

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    ok_ = ::posix_spawnattr_init(&attr_) == 0 && ok_;
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard streams on /dev/null, everything else closed, default signal handling and an
  // empty mask (the log window ignores SIGPIPE; its children must not inherit that).
  bool prepare() {
    if (!ok_) return false;
    if (::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) != 0) return false;
    if (::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) != 0) return false;
    if (::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) != 0) return false;
    if (::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) != 0) return false;
    sigset_t none, all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    if (::posix_spawnattr_setsigmask(&attr_, &none) != 0) return false;
    if (::posix_spawnattr_setsigdefault(&attr_, &all) != 0) return false;
    return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

}  // namespace

ChildExit run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return {};
  SpawnSetup setup;
  if (!setup.prepare()) return {};

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ) != 0) return {};

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ChildExit{true, -1};
  }
  return ChildExit{true, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace kestrova
