/*
 * Sets up the process-wide log handle, runs the writer on a detached thread and shuts it down at
 * exit. Records travel through the handle's queue to run_log_writer. Since the thread is not
 * joined, its end is signalled by writer_end, which close_runtime_log waits for after closing the
 * queue.
 */
#include "log/runtime_log.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <system_error>
#include <thread>

#include "core/text.h"
#include "log/emit.h"
#include "log/log_writer.h"
#include "log/panic.h"

namespace kestrova::log {

void log_writer_thread(LogHandle& handle, LogFolder folder, std::uint64_t started_ms) {
  LogWriterConfig config{std::move(folder), handle.session_id, started_ms, &handle.state};
  config.publish_detailed = [](bool on) {
    if (log_handle() != nullptr) detailed_logging().store(on, std::memory_order_relaxed);
  };
  run_log_writer(std::move(config), handle.queue);
  // Marked only after run_log_writer has returned and its LogWriter is destroyed, so a waiter then
  // finds the session's files closed.
  handle.writer_end.mark();
}

void start_log_writer() {
  // A shortcut for repeated calls; callers racing past it are settled by install_log_handle below.
  if (log_handle() != nullptr) return;
  const std::uint64_t started_ms = unix_time_ms();
  std::array<std::uint8_t, 8> random{};
  fill_random(random);

  auto handle = std::make_unique<LogHandle>();
  handle->session_id = make_session_id(started_ms, static_cast<std::uint32_t>(::getpid()), random);
  // Ownership moves into install_log_handle, so the thread needs this pointer, taken beforehand.
  LogHandle* raw = handle.get();
  if (!install_log_handle(std::move(handle))) return;  // another caller won

  // Read the environment here: the writer thread must not race a later setenv.
  LogFolder folder = resolve_log_folder();
  try {
    std::thread([raw, folder = std::move(folder), started_ms]() mutable {
      ::pthread_setname_np(::pthread_self(), "tallmarsh-log");
      run_thread_entry([&] { log_writer_thread(*raw, std::move(folder), started_ms); });
    }).detach();
  } catch (const std::system_error&) {
    // No consumer: every later record is refused and counted, nothing is written.
    raw->queue.close();
    raw->writer_end.mark();
  }
}

void close_runtime_log(std::chrono::milliseconds timeout) {
  LogHandle* handle = log_handle();
  if (handle == nullptr) return;
  // Closing must come before the wait, because the writer loop ends only once the queue is closed.
  handle->queue.close();
  (void)handle->writer_end.wait_for(timeout);
}

std::expected<void, std::string> init_runtime_log() {
  // The handle has to be installed before the bootstrap record is emitted.
  start_log_writer();
  install_panic_hook();
  emit_event(Event("application", "start").with_stage("native_bootstrap"), kSourceNative);
  return {};
}

}  // namespace kestrova::log
