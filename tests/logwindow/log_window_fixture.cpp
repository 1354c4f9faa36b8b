/*
 * Builds log folders on disk and drives the programs that read them. Session ids feed the part,
 * meta and lock file names, so these helpers must agree on the id text. Locks belong to an open
 * file and end when it is closed. LiveProcess forks a program and collects its output only while
 * one of its waiting calls runs: these loop over pump(), which fills the buffers the tests
 * compare. The waits poll against a steady-clock deadline.
 */
#include "log_window_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fs/ofd_lock.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrova::testing {

// Zero padding fixes the widths, so ids sort as text in start order: 1797148000000 with pid 4242
// gives "1797148000000-0000004242-" and then the hex.
std::string make_session_id(std::uint64_t start_ms, std::uint32_t pid, const std::string& hex) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%013llu-%010u-", static_cast<unsigned long long>(start_ms), pid);
  return buffer + hex;
}

std::string part_name(const std::string& session_id, int part) {
  char number[16];
  std::snprintf(number, sizeof number, "%06d", part);
  return "session-" + session_id + "-" + number + ".jsonl";
}

void write_session_meta(const std::filesystem::path& folder, const std::string& session_id) {
  write_file(folder / ("session-" + session_id + ".meta.json"), R"({"sessionId":")" + session_id + R"("})");
}

void append_part(const std::filesystem::path& folder, const std::string& session_id, int part,
                 const std::string& bytes) {
  // Parts can be written before anything else has made the folder.
  std::filesystem::create_directories(folder);
  // Append mode adds the bytes as given, with no newline, so a test can write one record in
  // several pieces.
  std::ofstream out(folder / part_name(session_id, part), std::ios::binary | std::ios::app);
  out << bytes;
  if (!out) throw std::runtime_error("append failed");
}

HeldFileLock::HeldFileLock(const std::filesystem::path& file, bool exclusive) {
  // Close-on-exec matters here: a started program that inherited this descriptor would keep the
  // lock alive after release().
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::runtime_error("cannot open " + file.string());
  auto taken = exclusive ? fs::OfdLock::try_lock_exclusive(fd_) : fs::OfdLock::try_lock_shared(fd_);
  if (!taken || !*taken) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    release();
    throw std::runtime_error("cannot lock " + file.string());
  }
}

HeldFileLock::~HeldFileLock() { release(); }

void HeldFileLock::release() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting the descriptor lets the destructor follow an explicit release() without closing
  // twice.
  fd_ = -1;
}

std::filesystem::path active_lock_path(const std::filesystem::path& folder, const std::string& session_id) {
  return folder / ("session-" + session_id + ".active.lock");
}

bool exclusive_lock_refused(const std::filesystem::path& file) {
  // A fresh open conflicts even with a lock this same process holds through another descriptor.
  // Without O_CREAT a missing file stays missing and counts as not refused.
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  auto taken = fs::OfdLock::try_lock_exclusive(fd);
  bool refused = taken && !*taken;
  ::close(fd);
  return refused;
}

LiveProcess::LiveProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int out_pipe[2], err_pipe[2];
  // dup2() clears close-on-exec on the child's copies 0 to 2, while the original pipe ends vanish
  // at exec. A later child therefore cannot keep these pipes open.
  if (::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    exec_in_child(argv, env);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  ::signal(SIGPIPE, SIG_IGN);
}

LiveProcess::~LiveProcess() {
  // Once the child is reaped its pid may be reused, so it must not be signalled again.
  if (!exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// Does one poll of at most `slice` and reads both pipes, so that a full one does not block the
// program.
void LiveProcess::pump(std::chrono::milliseconds slice) {
  std::vector<pollfd> fds;
  if (out_fd_ >= 0) fds.push_back({out_fd_, POLLIN, 0});
  if (err_fd_ >= 0) fds.push_back({err_fd_, POLLIN, 0});
  if (fds.empty()) {
    // With both pipes closed, sleeping keeps the callers' loops from spinning.
    std::this_thread::sleep_for(slice);
    return;
  }
  if (::poll(fds.data(), fds.size(), static_cast<int>(slice.count())) <= 0) return;
  for (const pollfd& p : fds) {
    if (!p.revents) continue;
    char buffer[65536];
    ssize_t n = ::read(p.fd, buffer, sizeof buffer);
    std::string& sink = p.fd == out_fd_ ? out_ : err_;
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // A reference, so that the member itself becomes -1 and later polls leave this pipe out.
      int& fd = p.fd == out_fd_ ? out_fd_ : err_fd_;
      ::close(fd);
      fd = -1;
    }
  }
}

bool LiveProcess::wait_for_output(const std::string& needle, std::size_t from, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Searches before checking the deadline, so text already collected counts at once.
  while (out_.find(needle, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump(std::chrono::milliseconds(50));
  }
  return true;
}

void LiveProcess::read_for(std::chrono::milliseconds duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) pump(std::chrono::milliseconds(50));
}

void LiveProcess::close_output() {
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
}

std::optional<int> LiveProcess::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exited_) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      // Death by a signal becomes a negative number, such as -9 for SIGKILL, distinct from every
      // exit code.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Keeps draining while waiting, since a program blocked on a full pipe would never exit.
    pump(std::chrono::milliseconds(20));
  }
  return exit_code_;
}

std::map<std::string, std::string> window_env(std::map<std::string, std::string> extra) {
  // emplace() leaves a TZ given by the caller in place.
  extra.emplace("TZ", kWindowTz);
  return extra;
}

void write_fake_emulator(const std::filesystem::path& script, const std::filesystem::path& record_file) {
  // Each line is one write; "END" comes last, so a reader never takes a partial record.
  const std::string record = "'" + record_file.string() + "'";
  std::string text = "#!/bin/sh\n";
  // The script's own path ($0) is recorded first. printf with '%s\n' writes arguments such as "-e"
  // as plain data.
  text += "for arg in \"$0\" \"$@\"; do printf '%s\\n' \"$arg\" >> " + record + "; done\n";
  text += "printf 'END\\n' >> " + record + "\n";
  write_file(script, text);
  ::chmod(script.c_str(), 0755);
}

std::optional<std::vector<std::string>> wait_for_recorded_args(const std::filesystem::path& record_file,
                                                               std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Reads the file afresh on each pass; one that is missing or lacks its "END" is tried again.
    std::ifstream in(record_file);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    if (!lines.empty() && lines.back() == "END") {
      lines.pop_back();
      return lines;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kestrova::testing
