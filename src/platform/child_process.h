#pragma once
// Starting helper programs: an argument vector, never a shell, and no descriptor of ours in
// the child beyond the standard streams we hand it.

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/unique_fd.h"

namespace kestrova {

struct ChildExit {
  bool started = false;
  int code = -1;  // the exit code; -1 when it ended by a signal or never started

  bool succeeded() const noexcept { return started && code == 0; }
};

// Runs the program (found through PATH) with its standard streams on /dev/null and waits for
// it to end.
ChildExit run_program(const std::vector<std::string>& argv);

struct PipedChildSpec {
  std::vector<std::string> argv;  // argv[0] is the program's path; PATH is not searched
  std::string working_folder;     // empty: ours
  // Added to (or replacing in) our environment.
  std::vector<std::pair<std::string, std::string>> extra_env;
  bool pipe_stderr = false;  // otherwise standard error goes to /dev/null

  bool operator==(const PipedChildSpec&) const = default;
};

// A child with piped standard streams in a process group of its own, ended with us (see
// spawn_bound_to_parent: also when the thread that started it ends). Our ends of the pipes
// are close-on-exec, so no other child inherits them. Dropping it kills the group and reaps
// the child.
class PipedChild {
 public:
  // The errno of the failed step when it cannot start.
  static std::expected<PipedChild, int> spawn(const PipedChildSpec& spec);

  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&& other) noexcept;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild();

  pid_t pid() const noexcept { return pid_; }
  fs::UniqueFd& input() { return stdin_; }
  fs::UniqueFd& output() { return stdout_; }
  fs::UniqueFd& errors() { return stderr_; }
  bool reaped() const noexcept { return status_.has_value(); }

  // Without waiting: the wait status once it has ended, none while it runs; an error when the
  // question fails.
  std::expected<std::optional<int>, int> try_wait();
  // Waits for the end: the wait status, or the errno of the failed wait.
  std::expected<int, int> wait();
  // Kills the whole group (failures ignored); does not wait.
  void kill_group() noexcept;

 private:
  PipedChild() = default;
  void finish() noexcept;

  pid_t pid_ = -1;
  std::optional<int> status_;
  fs::UniqueFd stdin_;
  fs::UniqueFd stdout_;
  fs::UniqueFd stderr_;
};

// The exit code of a wait status; none for a child ended by a signal.
std::optional<int> exit_code_of(int wait_status) noexcept;

// write(2) on a pipe whose reader may be gone: the broken pipe is an EPIPE error for this
// call, never a SIGPIPE that ends the process. Gives the bytes written or -1 with errno.
ssize_t write_without_sigpipe(int fd, std::string_view bytes) noexcept;

}  // namespace kestrova
