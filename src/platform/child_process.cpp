/*
 * Runs helper programs in two ways: run_program silences the streams and blocks until the end,
 * while PipedChild creates pipes, gives the child's ends to spawn_bound_to_parent and keeps ours.
 * The stored wait status steers a PipedChild's later life: once it is set the child has been
 * reaped, so waiting returns the stored value and killing does nothing. write_without_sigpipe
 * serves callers that feed a child which may already have gone.
 */
#include "platform/child_process.h"
#include "platform/bound_spawn.h"
#include "core/try.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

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
    for (int fd = 0; fd < 3; ++fd) {
      if (::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) != 0) {
        return false;
      }
    }
    // File actions run in the order they were added, so this closing follows the three opens and
    // leaves just those streams.
    if (::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) != 0) return false;
    sigset_t none, all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    if (::posix_spawnattr_setsigmask(&attr_, &none) != 0) return false;
    if (::posix_spawnattr_setsigdefault(&attr_, &all) != 0) return false;
    // The mask and the default set stored above take effect only when these flags are set.
    return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

// The pointers borrow the strings' storage, so argv must outlive the result and stay unchanged;
// the closing null marks the end of the array for exec.
std::vector<char*> argument_vector(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// Our environment with the extra entries put in place of any of the same name.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    // Whole names are compared, so an extra PATH leaves an inherited PATH_X alone.
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) out.emplace_back(text);
  }
  for (const auto& [key, value] : extra) out.push_back(key + "=" + value);
  return out;
}

struct Pipe {
  fs::UniqueFd read;
  fs::UniqueFd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  // Close-on-exec is set as the pipe is made, so a program started by another thread at that
  // moment cannot inherit an end. A stray write end would keep the reader from seeing end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{fs::UniqueFd(fds[0]), fs::UniqueFd(fds[1])};
}

}  // namespace

ChildExit run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return {};
  SpawnSetup setup;
  if (!setup.prepare()) return {};

  std::vector<char*> args = argument_vector(argv);

  pid_t pid = -1;
  // The error comes back as the return value, not in errno. The result then has started false,
  // which lets a caller try another program.
  if (::posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ) != 0) return {};

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // The program did start, but its outcome is unknown, so it does not count as succeeded.
    if (errno != EINTR) return ChildExit{true, -1};
  }
  return ChildExit{true, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::expected<PipedChild, int> PipedChild::spawn(const PipedChildSpec& spec) {
  if (spec.argv.empty()) return std::unexpected(EINVAL);
  auto in = TRY(make_pipe());
  auto out = TRY(make_pipe());
  std::optional<Pipe> err;
  fs::UniqueFd null_errors;
  if (spec.pipe_stderr) {
    auto made = TRY(make_pipe());
    err = std::move(made);
  } else {
    null_errors = fs::UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null_errors) return std::unexpected(errno);
  }

  // These are borrowed numbers. The child's ends stay owned by the locals and close on return; if
  // we kept the write end of its output, our reads would never reach end of file.
  ChildStreams streams{in.read.get(), out.write.get(), err ? err->write.get() : null_errors.get()};
  pid_t pid = TRY(spawn_bound_to_parent(spec.argv, environment_with(spec.extra_env), spec.working_folder, streams));
  PipedChild child;
  child.pid_ = pid;
  child.stdin_ = std::move(in.write);
  child.stdout_ = std::move(out.read);
  if (err) child.stderr_ = std::move(err->read);
  return child;
}

// The source is left with pid -1 and no status, so its destructor kills and waits for nothing. The
// exchange matters for status_, since moving from an optional leaves it holding a value.
PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

PipedChild& PipedChild::operator=(PipedChild&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before its pid is overwritten, so the assignment
    // can block briefly. Without the test above, self-assignment would kill the very child being
    // kept.
    finish();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

PipedChild::~PipedChild() { finish(); }

// The kill precedes the wait, which could otherwise block for as long as the child runs. Resetting
// the pid makes a second call harmless.
void PipedChild::finish() noexcept {
  stdin_.reset();
  if (pid_ > 0 && !status_) {
    kill_group();
    (void)wait();
  }
  stdout_.reset();
  stderr_.reset();
  pid_ = -1;
}

std::expected<std::optional<int>, int> PipedChild::try_wait() {
  if (status_) return status_;
  int status = 0;
  pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got < 0) return std::unexpected(errno);
  if (got == 0) return std::optional<int>();
  // Kept because a child can be reaped only once: another waitpid for it would fail with ECHILD.
  status_ = status;
  return status_;
}

// Gives the raw wait status, not the exit code: on Linux an exit with 3 arrives as 768, which
// exit_code_of turns back into 3.
std::expected<int, int> PipedChild::wait() {
  if (status_) return *status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  status_ = status;
  return status;
}

void PipedChild::kill_group() noexcept {
  // With pid -1 the direct kill would address every process we may signal, and after reaping the
  // number may belong to an unrelated process.
  if (pid_ <= 0 || status_) return;
  // The group holds the child and whatever it started; the child itself is killed directly
  // too in case it left the group.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

std::optional<int> exit_code_of(int wait_status) noexcept {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return std::nullopt;
}

// Blocks SIGPIPE for this thread around the write, takes away the one the write raised, then
// restores the mask. As with plain write, fewer bytes than given may be written.
ssize_t write_without_sigpipe(int fd, std::string_view bytes) noexcept {
  sigset_t pipe_only, previous;
  ::sigemptyset(&pipe_only);
  ::sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  ::sigpending(&pending);
  // A SIGPIPE pending from before is not ours to take, and pending ones of this kind do not queue,
  // so it is left in place.
  bool already_pending = ::sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  // The signal calls below may change errno, so the write's value is kept and put back before
  // returning.
  int saved = errno;
  if (n < 0 && saved == EPIPE && !already_pending) {
    // Take the SIGPIPE this write raised for the thread before unblocking it.
    timespec none{0, 0};
    ::sigtimedwait(&pipe_only, nullptr, &none);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return n;
}

}  // namespace kestrova
