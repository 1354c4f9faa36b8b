/*
 * Moves bytes to and from a child process under one deadline and one cancel flag. The write, read
 * and exit helpers all block in the same poll loop, and an outcome other than Done passes up
 * unchanged until job_io_error turns it into a command error. exchange_with_ocr_process chains
 * them for a child that serves one request: write the input, close it, read to the end, then
 * collect the exit status. A failure in that chain leads to one cleanup step that kills and reaps
 * the child.
 */
#include "ocr/ocr_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ocr/ocr_errors.h"
#include "ocr/recognition.h"
#include "core/error_codes.h"

namespace kestrova::ocr {
namespace {

// One write, or one read of a whole reply, moves at most this much, so the flag and the deadline
// are looked at between chunks.
constexpr std::size_t kChunk = 65536;

// Waits until `fd` reports one of `events` (or hangs up), with the cancel flag examined first
// at every wake-up.
JobIo wait_for(int fd, short events, Deadline deadline, const CancelCell& cancel) {
  for (;;) {
    if (cancel.stopped()) return JobIo::Cancelled;
    auto now = OcrClock::now();
    if (now >= deadline) return JobIo::TimedOut;
    // Rounds up: with 0.4 ms left, rounding down would give a timeout of 0 and a busy loop until
    // the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // The cap keeps the cast to int in range. With 150 s left, poll sleeps up to 60 s and the loop
    // then works out the rest anew.
    int timeout = static_cast<int>(std::min<long long>(left, 60'000));
    pollfd fds[2] = {{fd, events, 0}, {cancel.wake_fd(), POLLIN, 0}};
    int n = ::poll(fds, cancel.wake_fd() >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) return JobIo::Failed;
    // Looked at again after the sleep, so a cancel wins over a descriptor that became ready at the
    // same moment.
    if (cancel.stopped()) return JobIo::Cancelled;
    // Hang-up and error bits count as Done because the read or write that follows reports the real
    // state. A plain timeout goes round again and meets the deadline check above.
    if (n > 0 && (fds[0].revents & (events | POLLHUP | POLLERR | POLLNVAL))) return JobIo::Done;
  }
}

// The descriptor polls as readable once the process ends, which lets an exit be awaited like pipe
// data. It is negative when the call fails.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

// Meant for outcomes other than Done, which would also land in the default branch.
CommandError job_io_error(JobIo outcome, std::string_view failure_message) {
  switch (outcome) {
    case JobIo::Cancelled:
      return ocr_cancelled();
    case JobIo::TimedOut:
      return ocr_timeout();
    default:
      return ocr_unavailable(failure_message);
  }
}

bool make_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

JobIo write_within_job(int fd, std::string_view bytes, Deadline deadline, const CancelCell& cancel) {
  while (!bytes.empty()) {
    if (auto woke = wait_for(fd, POLLOUT, deadline, cancel); woke != JobIo::Done) return woke;
    ssize_t n = write_without_sigpipe(fd, bytes.substr(0, std::min(bytes.size(), kChunk)));
    // Readiness is only a hint, so a write that would block or was interrupted goes back to
    // waiting.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return JobIo::Failed;
    // A pipe may take only part of a chunk, so just the accepted bytes are dropped and the rest is
    // offered again.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return JobIo::Done;
}

JobIo read_some_within_job(int fd, std::string& out, std::size_t most, Deadline deadline, const CancelCell& cancel) {
  out.clear();
  for (;;) {
    if (auto woke = wait_for(fd, POLLIN, deadline, cancel); woke != JobIo::Done) return woke;
    // The buffer is grown to full size before the read and cut to the bytes received afterwards,
    // so `out` has meaning only when the result is Done.
    out.resize(most);
    ssize_t n = ::read(fd, out.data(), most);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return JobIo::Failed;
    out.resize(static_cast<std::size_t>(n));
    return JobIo::Done;
  }
}

JobIo read_to_end_within_job(int fd, std::string& out, std::size_t limit, Deadline deadline,
                             const CancelCell& cancel) {
  std::string chunk;
  while (out.size() <= limit) {
    // One byte beyond the limit is allowed in so the caller can tell "exactly full" from "too
    // long". With a limit of 100 and 100 bytes held, one more is asked for, and a size of 101 ends
    // the loop.
    std::size_t most = std::min(kChunk, limit + 1 - out.size());
    if (auto read = read_some_within_job(fd, chunk, most, deadline, cancel); read != JobIo::Done) return read;
    if (chunk.empty()) break;
    out += chunk;
  }
  return JobIo::Done;
}

JobIo wait_exit_within_job(PipedChild& child, int& status, Deadline deadline, const CancelCell& cancel) {
  fs::UniqueFd pidfd(open_pidfd(child.pid()));
  for (;;) {
    // Asked before any waiting, so a child that has already ended is collected even without a
    // pidfd. After a wake-up the loop returns here to fetch the status.
    auto ended = child.try_wait();
    if (!ended) return JobIo::Failed;
    if (*ended) {
      status = **ended;
      return JobIo::Done;
    }
    if (!pidfd) return JobIo::Failed;
    if (auto woke = wait_for(pidfd.get(), POLLIN, deadline, cancel); woke != JobIo::Done) return woke;
  }
}

Result<std::string> exchange_with_ocr_process(const PipedChildSpec& command, std::string_view input,
                                              Deadline deadline, const CancelReceiver& cancel,
                                              std::optional<PipedChild> started) {
  if (cancel->stopped()) return std::unexpected(ocr_cancelled());
  if (OcrClock::now() >= deadline) return std::unexpected(ocr_timeout());
  if (input.size() > kMaxImageBytes) return fail(codes::kInvalidArgument, "辨識影像超過大小限制");

  if (!started) {
    auto spawned = PipedChild::spawn(command);
    if (!spawned) return std::unexpected(ocr_unavailable(messages::kExchangeFailed));
    started.emplace(std::move(*spawned));
  }
  PipedChild& child = *started;

  // The steps sit in a lambda so that each early return still passes through the cleanup below.
  auto run = [&]() -> Result<std::string> {
    if (!make_non_blocking(child.input().get()) || !make_non_blocking(child.output().get())) {
      return std::unexpected(ocr_unavailable(messages::kExchangeFailed));
    }
    if (auto wrote = write_within_job(child.input().get(), input, deadline, *cancel); wrote != JobIo::Done) {
      return std::unexpected(job_io_error(wrote, messages::kExchangeFailed));
    }
    // Closing the pipe is what tells the child its input is complete; a child that reads to the
    // end would otherwise keep waiting.
    child.input().reset();
    std::string output;
    if (auto read = read_to_end_within_job(child.output().get(), output, kMaxResultBytes, deadline, *cancel);
        read != JobIo::Done) {
      return std::unexpected(job_io_error(read, messages::kExchangeFailed));
    }
    if (output.size() > kMaxResultBytes) return std::unexpected(ocr_invalid_reply());
    int status = 0;
    if (auto ended = wait_exit_within_job(child, status, deadline, *cancel); ended != JobIo::Done) {
      return std::unexpected(job_io_error(ended, messages::kExchangeFailed));
    }
    if (exit_code_of(status) != 0) return std::unexpected(ocr_unavailable(messages::kExchangeFailed));
    return output;
  };

  Result<std::string> outcome = run();
  // A child that was already reaped, such as one that ended with a non-zero code, must not be
  // signalled, since its process id may be in use again.
  if (!outcome && !child.reaped()) {
    child.kill_group();
    child.input().reset();
    // If the child cannot be reaped, this error replaces the first one, even a cancel or a
    // time-out.
    if (!child.wait()) return std::unexpected(ocr_unavailable(messages::kExchangeFailed));
  }
  return outcome;
}

}  // namespace kestrova::ocr
