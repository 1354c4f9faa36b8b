#include "platform/bound_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "fs/unique_fd.h"

namespace kestrova {
namespace {

std::vector<char*> pointers_of(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// A descriptor that no dup2 onto the standard streams can overwrite: `fd` itself when it is
// above them, else a close-on-exec copy kept in `copy`.
std::optional<int> above_standard_streams(int fd, fs::UniqueFd& copy) {
  if (fd > STDERR_FILENO) return fd;
  copy = fs::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!copy) return std::nullopt;
  return copy.get();
}

// Everything the child needs, prepared before the fork: after it only async-signal-safe
// calls are made, and nothing is allocated.
struct ChildPlan {
  char* const* argv;
  char* const* envp;
  const char* folder;  // null: ours
  int streams[3];
  int report;  // close-on-exec; carries the errno of a failed step
  pid_t parent;
};

[[noreturn]] void fail_in_child(int report) {
  int error = errno;
  [[maybe_unused]] ssize_t n = ::write(report, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  // Every signal is blocked here (the parent blocked them around the fork): the handlers of
  // the parent go back to the defaults before any signal can reach them.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &default_action, nullptr);

  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan.report);
  // The parent died before the signal was set: it will never come, so end now.
  if (::getppid() != plan.parent) ::_exit(127);

  if (::setpgid(0, 0) != 0) fail_in_child(plan.report);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(plan.streams[fd], fd) < 0) fail_in_child(plan.report);
  }
  if (plan.folder != nullptr && ::chdir(plan.folder) != 0) fail_in_child(plan.report);
  const auto report = static_cast<unsigned>(plan.report);
  if (report > 3 && ::close_range(3, report - 1, 0) != 0) fail_in_child(plan.report);
  if (::close_range(report + 1, ~0U, 0) != 0) fail_in_child(plan.report);

  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.argv[0], plan.argv, plan.envp);
  fail_in_child(plan.report);
}

// The errno the child reported, or none once it ran the program (the report closed on exec).
std::optional<int> read_report(int fd) {
  int error = 0;
  for (;;) {
    ssize_t n = ::read(fd, &error, sizeof error);
    if (n < 0 && errno == EINTR) continue;
    if (n == static_cast<ssize_t>(sizeof error)) return error;
    return std::nullopt;
  }
}

}  // namespace

std::expected<pid_t, int> spawn_bound_to_parent(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& env, const std::string& folder,
                                                ChildStreams streams) {
  if (argv.empty()) return std::unexpected(EINVAL);
  std::vector<char*> args = pointers_of(argv);
  std::vector<char*> envp = pointers_of(env);

  fs::UniqueFd copies[3];
  ChildPlan plan{args.data(), envp.data(), folder.empty() ? nullptr : folder.c_str(), {}, -1, ::getpid()};
  const int given[3] = {streams.input, streams.output, streams.errors};
  for (int fd = 0; fd < 3; ++fd) {
    auto usable = above_standard_streams(given[fd], copies[fd]);
    if (!usable) return std::unexpected(errno);
    plan.streams[fd] = *usable;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  fs::UniqueFd report_read(fds[0]);
  fs::UniqueFd report_write(fds[1]);
  fs::UniqueFd report_copy;
  auto report = above_standard_streams(report_write.get(), report_copy);
  if (!report) return std::unexpected(errno);
  plan.report = *report;

  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(fork_error);

  // Also set here, so that a kill of the group right after this call cannot miss the child;
  // it fails harmlessly once the child has run the program.
  (void)::setpgid(pid, pid);
  report_write.reset();
  report_copy.reset();
  if (auto error = read_report(report_read.get())) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(*error);
  }
  return pid;
}

}  // namespace kestrova
