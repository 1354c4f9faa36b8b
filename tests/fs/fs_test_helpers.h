#pragma once
// Helpers of the file-layer tests: child processes with a deadline, an unprivileged user,
// and a few folder shortcuts.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace kestrova::fs::testing {

struct ChildOutcome {
  bool exited = false;  // ended by _exit
  int code = -1;        // exit code when exited
  int signal = 0;       // terminating signal otherwise (SIGALRM: the deadline passed)
};

// Runs `body` in a forked child that is killed by SIGALRM after `deadline`.
ChildOutcome run_in_child(const std::function<int()>& body, std::chrono::seconds deadline = std::chrono::seconds(20));

// The uid/gid that unprivileged children switch to.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// In a child: drops every privilege and becomes kNobody. False when that is impossible.
bool become_unprivileged();

// True when the test runs as root, so permission checks do not apply to it directly.
bool running_as_root();

// Number of names starting with ".tmp-" in a folder.
int count_temp_names(const std::filesystem::path& dir);

// Creates a named pipe.
void make_fifo(const std::filesystem::path& path);

// True when anything opened the path since the watch began (inotify IN_OPEN).
class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& path);
  ~OpenWatch();
  bool saw_open();

 private:
  int fd_ = -1;
};

// A 64 KiB tmpfs mounted on a folder for as long as the object lives; with `source`, that
// folder bind-mounted there instead.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const std::filesystem::path& mount_point, const std::filesystem::path& source = {});
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path mount_point_;
  bool mounted_ = false;
};

}  // namespace kestrova::fs::testing
