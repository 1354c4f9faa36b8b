/*
 * Keeps one worker process alive between jobs and lets one job at a time use its pipes.
 * run_paddle_operation takes the mutex within the job's limits; operate reuses the live session or
 * starts one and awaits its handshake, then sends a request line and reads a reply line. A failure
 * while the mutex is held ends the session, because a late reply left in the pipe would otherwise
 * be read by the next job. Each session can also run a thread that empties the worker's stderr,
 * and teardown reaps the process before stopping that thread.
 */
#include "ocr/paddle_worker.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "log/emit.h"
#include "ocr/ocr_errors.h"
#include "ocr/ocr_process.h"
#include "ocr/providers.h"
#include "core/try.h"

namespace kestrova::ocr {
namespace {

using namespace std::chrono_literals;

// Upper bound for a cold start; a job with less time left uses its own deadline instead.
constexpr auto kHandshakeLimit = 120s;
// The longest single wait for the mutex, and so roughly how late a cancel is noticed there.
constexpr auto kLockSlice = 20ms;
constexpr std::size_t kStderrChunk = 4096;

log::Event paddle_event(std::string_view phase, std::string_view stage) {
  return log::Event("paddle", phase).with_stage(stage);
}

void emit_stderr_activity(std::uint64_t bytes) {
  log::Event event = paddle_event("info", "stderr_activity");
  // The byte count travels in the event's queueDepth field.
  event.queueDepth = bytes;
  log::emit_event(std::move(event));
}

std::uint64_t saturating_add(std::uint64_t count, std::uint64_t added) {
  // Compares by subtraction because count + added could wrap round. A count 3 below the maximum
  // plus 5 gives the maximum.
  return count > std::numeric_limits<std::uint64_t>::max() - added ? std::numeric_limits<std::uint64_t>::max()
                                                                   : count + added;
}

// Counts the worker's standard error (the bytes themselves are dropped) and reports the count
// at most once a second while it writes, and once at the end. The stop comes after the worker
// was reaped: what it wrote and this task had not read yet is still in the pipe and is counted
// before the last report.
void paddle_stderr_task(fs::UniqueFd errors, int stop) {
  // The task owns `errors` but only borrows `stop`, so the session must join the thread before
  // closing that descriptor.
  auto noted = OcrClock::now();
  std::uint64_t count = 0;
  char scratch[kStderrChunk];
  bool stopping = false;
  for (;;) {
    if (!stopping) {
      pollfd fds[2] = {{errors.get(), POLLIN, 0}, {stop, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      // From the stop on, the pipe is only drained, never waited on: a process that escaped
      // the group may hold it open.
      if (fds[1].revents & POLLIN) {
        // A blocking read could hang on a pipe that another process holds open, so the task gives
        // up draining if the mode cannot be changed. Bytes counted so far are still reported.
        if (!make_non_blocking(errors.get())) break;
        stopping = true;
      }
    }
    ssize_t got = ::read(errors.get(), scratch, sizeof scratch);
    if (got < 0 && errno == EINTR) continue;
    // Once stopping, EAGAIN means the pipe is empty and falls through to the exit below.
    if (got < 0 && errno == EAGAIN && !stopping) continue;
    if (got <= 0) break;
    count = saturating_add(count, static_cast<std::uint64_t>(got));
    // The time is checked only after a read, and the count restarts with each report. Reads of
    // 4096 bytes at 0.2 s and 1.1 s give one report of 8192.
    if (OcrClock::now() - noted >= 1s) {
      emit_stderr_activity(count);
      count = 0;
      noted = OcrClock::now();
    }
  }
  if (count != 0) emit_stderr_activity(count);
}

std::string elapsed_since(OcrClock::time_point since) { return format_elapsed(OcrClock::now() - since); }

std::string quoted_command(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& arg : argv) {
    if (!out.empty()) out += ' ';
    // JSON quoting keeps argument borders visible in the log: the arguments a b and c appear as "a
    // b" "c".
    out += Json(arg).dump();
  }
  return out;
}

std::unexpected<CommandError> unusable() { return std::unexpected(ocr_unavailable(messages::kEngineUnusable)); }

}  // namespace

// The reader borrows the child's output descriptor, so the child must be in place before it. The
// thread starts in the body, when the stop descriptor exists.
PaddleSession::PaddleSession(PipedChild child, CacheFolder cache)
    : child_(std::move(child)),
      reader_(child_.output().get()),
      cache_(std::move(cache)),
      stop_stderr_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (child_.errors()) {
    stderr_task_ = std::thread(paddle_stderr_task, std::move(child_.errors()), stop_stderr_.get());
  }
}

// The order matters: the worker is ended and reaped first, so its last stderr bytes are in the
// pipe when the thread is told to stop, and the cache folder is decided on last.
PaddleSession::~PaddleSession() {
  child_.input().reset();
  if (!child_.reaped()) {
    child_.kill_group();
    (void)child_.wait();
  }
  if (stderr_task_.joinable()) {
    std::uint64_t one = 1;
    // Makes the stop descriptor readable. Without it the join could wait for as long as any
    // process holds the stderr pipe open.
    [[maybe_unused]] ssize_t n = ::write(stop_stderr_.get(), &one, sizeof one);
    stderr_task_.join();
  }
  // A worker that could not be confirmed ended may still use its cache folder.
  if (!child_.reaped()) cache_.keep();
}

Status stop_paddle_session(std::optional<PaddleSession>& slot) {
  if (!slot) return {};
  PipedChild& child = slot->child();
  if (!child.reaped()) {
    child.kill_group();
    if (!child.wait()) {
      // The slot is emptied on this path too, so no later job can pick up a worker whose end is
      // unconfirmed.
      slot.reset();
      return unusable();
    }
  }
  slot.reset();
  return {};
}

PaddleOcrWorker::PaddleOcrWorker(std::optional<std::filesystem::path> resource_folder)
    : resource_folder_(std::move(resource_folder)) {}

PaddleOcrWorker::~PaddleOcrWorker() { shutdown(); }

void PaddleOcrWorker::shutdown() {
  // Waits without a time limit, so a running job finishes or fails before its session is taken
  // away.
  std::lock_guard lock(mutex_);
  (void)stop_paddle_session(session_);
}

bool PaddleOcrWorker::has_session() {
  std::lock_guard lock(mutex_);
  return session_.has_value();
}

// A wait on the mutex cannot be woken by the cancel flag, so it is cut into slices with the flag
// and deadline checked between them. With 5 ms left the slice is 5 ms, not 20.
Status PaddleOcrWorker::lock_within_job(std::unique_lock<std::timed_mutex>& lock, Deadline deadline,
                                        const CancelReceiver& cancel) {
  for (;;) {
    if (cancel->stopped()) return std::unexpected(ocr_cancelled());
    auto now = OcrClock::now();
    if (now >= deadline) return std::unexpected(ocr_timeout());
    auto slice = std::min<OcrClock::duration>(kLockSlice, deadline - now);
    if (lock.try_lock_for(slice)) return {};
  }
}

// A null `request` only makes sure that a worker is running and ready.
Result<Json> PaddleOcrWorker::run_paddle_operation(const OcrRequest* request, std::string image, Deadline deadline,
                                                   const CancelReceiver& cancel) {
  auto began = OcrClock::now();
  if (began >= deadline) return std::unexpected(ocr_timeout());
  std::unique_lock lock(mutex_, std::defer_lock);
  TRY(lock_within_job(lock, deadline, cancel));
  log_paddle_diagnostic("operate: mutex acquired after " + elapsed_since(began) +
                        " (has_request=" + (request ? "true" : "false") + ")");

  // The wait for the mutex may have used up the job's time, so the deadline is checked again
  // before the worker is touched.
  Result<Json> outcome = OcrClock::now() >= deadline ? Result<Json>(std::unexpected(ocr_timeout()))
                                                      : operate(request, image, began, deadline, cancel);
  if (!outcome) {
    // A failed exchange is never retried: the worker goes, and the next job starts a new one.
    log_paddle_diagnostic("operate: FAILED after " + elapsed_since(began) + " code=" + outcome.error().code);
    // If the worker cannot be confirmed ended, that error is returned in place of the job's own.
    TRY(stop_paddle_session(session_));
  }
  return outcome;
}

Result<Json> PaddleOcrWorker::operate(const OcrRequest* request, std::string& image, OcrClock::time_point began,
                                      Deadline deadline, const CancelReceiver& cancel) {
  bool reuse = false;
  if (session_) {
    // A worker may have ended between jobs. This check does not block, and it lets a fresh worker
    // be started instead of writing to a dead one.
    auto ended = session_->child().try_wait();
    if (!ended) return unusable();
    if (!*ended) {
      reuse = true;
    } else {
      TRY(stop_paddle_session(session_));
    }
  }
  if (!reuse) {
    log::emit_event(paddle_event("start", "initialize"));
    log_paddle_diagnostic("operate: cold start handshake begins at " + elapsed_since(began));
    // A job with 30 s left gives the handshake 30 s; one with 300 s left gives it 120 s.
    Deadline handshake_deadline = std::min<Deadline>(deadline, OcrClock::now() + kHandshakeLimit);
    if (OcrClock::now() >= handshake_deadline) return std::unexpected(ocr_timeout());
    TRY(spawn_worker(handshake_deadline, cancel));
    log::Event ready = paddle_event("success", "initialize");
    // Measured from the start of the job, so time spent waiting for the mutex is included.
    ready.durationMs = std::chrono::duration<double, std::milli>(OcrClock::now() - began).count();
    log::emit_event(std::move(ready));
    log_paddle_diagnostic("operate: handshake ready at " + elapsed_since(began));
  }
  if (request == nullptr) return Json(nullptr);

  auto encoded = encode_paddle_request(*request, image);
  // Swapping with an empty string releases the memory, which clear() need not do. The image is
  // already inside the encoded line, so two large copies are not held during the exchange.
  std::string().swap(image);
  auto line = TRY(std::move(encoded));
  PaddleSession& session = *session_;
  if (auto wrote = write_within_job(session.child().input().get(), line, deadline, *cancel); wrote != JobIo::Done) {
    return std::unexpected(job_io_error(wrote, messages::kEngineUnusable));
  }
  // The request has been written in full, so its buffer is released before the possibly long wait
  // for the reply.
  std::string().swap(line);
  auto reply = TRY(session.reader().read_line(deadline, *cancel));
  return parse_response_line(reply, *request);
}

Status PaddleOcrWorker::spawn_worker(Deadline handshake_deadline, const CancelReceiver& cancel) {
  if (!resource_folder_) {
    log_paddle_diagnostic("resource_dir() returned None");
    return unusable();
  }
  // If a later step returns before the session takes over the command's cache folder, the folder
  // is removed with the command.
  auto command = TRY(paddle_worker_command(*resource_folder_));
  log_paddle_diagnostic("spawning worker: " + quoted_command(command.spec.argv));
  auto child = PipedChild::spawn(command.spec);
  if (!child) {
    log_paddle_diagnostic(std::string("spawn FAILED: ") + std::strerror(child.error()));
    return unusable();
  }
  log_paddle_diagnostic("spawned pid=" + std::to_string(child->pid()));
  if (!make_non_blocking(child->input().get()) || !make_non_blocking(child->output().get())) {
    // The session takes the child even though the start failed, so the caller's failure path kills
    // and reaps it and then settles the cache folder.
    session_.emplace(std::move(*child), std::move(command.cache));
    return unusable();
  }
  // Stored before the handshake for the same reason: a refused or late handshake leaves a session
  // for run_paddle_operation to end. The reader also has to live on, as it may already hold bytes
  // after the first line.
  session_.emplace(std::move(*child), std::move(command.cache));
  auto ready = TRY(session_->reader().read_line(handshake_deadline, *cancel));
  return parse_ready_line(ready);
}

}  // namespace kestrova::ocr
