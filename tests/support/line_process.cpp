/*
 * Starts a program with pipes on its standard input and output and talks to it line by line.
 * send() writes to one pipe; read_line() collects the other in buffered_ and cuts lines from it,
 * keeping a partial line for the next call when time runs out. exit_code_ is set once the program
 * has been waited for, and from then on pid_ is not signalled any more.
 */
#include "support/line_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "support/process.h"

namespace kestrova::testing {

LineProcess::LineProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    throw std::runtime_error("pipe failed");
  }
  ::signal(SIGPIPE, SIG_IGN);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    // The copies made by dup2 lose the close-on-exec flag while the original descriptors close on
    // exec; otherwise the program would hold the writing end of its own input and never see it
    // end.
    exec_in_child(argv, env);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
}

LineProcess::~LineProcess() {
  close_input();
  if (!exit_code_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (out_ >= 0) ::close(out_);
}

void LineProcess::send(const std::string& line) {
  std::string text = line + "\n";
  std::size_t written = 0;
  while (in_ >= 0 && written < text.size()) {
    ssize_t n = ::write(in_, text.data() + written, text.size() - written);
    if (n < 0) throw std::runtime_error("write to the program failed");
    written += static_cast<std::size_t>(n);
  }
}

long LineProcess::peak_resident_kib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    // A line "VmHWM:  5120 kB" gives 5120: stol skips the blanks and stops before the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void LineProcess::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

std::optional<std::string> LineProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Only the newly read part is searched, so a line of megabytes is not scanned again per read.
  std::size_t searched = 0;
  while (true) {
    if (auto end = buffered_.find('\n', searched); end != std::string::npos) {
      // A line that ends the buffer (a photo's answer, megabytes) is handed over, not copied.
      if (end + 1 == buffered_.size()) {
        std::string line = std::move(buffered_);
        buffered_ = std::string();
        line.resize(end);
        return line;
      }
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    searched = buffered_.size();
    if (out_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    // A time-out or an interrupted poll goes round again, where the deadline decides.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    // Read straight into the buffer, as much as the pipe holds (up to its 1 MiB).
    constexpr std::size_t kBlock = 1 << 20;
    ssize_t n = 0;
    // Saves zeroing the new block. The callback returns the final length: 10 old bytes and 5 read
    // make 15, and a failed read leaves the buffer as it was.
    buffered_.resize_and_overwrite(searched + kBlock, [&](char* text, std::size_t) {
      n = ::read(out_, text + searched, kBlock);
      return searched + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      // An unfinished last line is still handed out; the next call then finds out_ at -1 and
      // returns none.
      if (buffered_.empty()) return std::nullopt;
      std::string rest = std::move(buffered_);
      buffered_.clear();
      return rest;
    }
  }
}

int LineProcess::kill_now() {
  if (!exit_code_ && pid_ > 0) ::kill(pid_, SIGKILL);
  return wait();
}

// Reaps the program once and keeps the result: exit code 3 gives 3, SIGKILL gives -9. Output is
// not read here, so a program with much left to write needs read_line() first.
int LineProcess::wait() {
  if (exit_code_) return *exit_code_;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return *exit_code_;
}

}  // namespace kestrova::testing
