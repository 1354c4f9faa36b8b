/*
 * Turns an internal fault into one line on standard error, one log record and the end of the
 * process. std::terminate reaches native_panic through on_terminate, which first recovers the
 * exception's text. Two flags keep the report single: one per thread for faults within the report,
 * one for the process for faults on other threads.
 */
#include "log/panic.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/error_codes.h"
#include "log/emit.h"

namespace kestrova::log {
namespace {

constexpr auto kPanicFlush = std::chrono::milliseconds(100);
constexpr int kPanicExitCode = 101;

std::atomic<bool> g_panicking{false};
thread_local bool t_in_panic = false;

// Repeats after a short write, and gives up on an error or when nothing is written.
void write_stderr(std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void on_terminate() noexcept {
  std::string what = "terminate called without an active exception";
  // Rethrowing is how the text of an unknown exception is reached; without a current exception the
  // default text stays.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
  }
  native_panic(what);
}

}  // namespace

void native_panic(std::string_view what) noexcept {
  // A fault inside this path, or a second thread faulting meanwhile, must not log again.
  if (t_in_panic) ::_exit(kPanicExitCode);
  t_in_panic = true;
  // The first thread has already begun its report. Waiting 200 ms, twice the flush limit, keeps
  // this thread's _exit from cutting that report short.
  if (g_panicking.exchange(true)) {
    std::this_thread::sleep_for(kPanicFlush * 2);
    ::_exit(kPanicExitCode);
  }
  char name[32] = "?";
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  // Building the strings can throw, and an exception leaving this noexcept function would call
  // std::terminate again.
  try {
    std::string message = "kestrova: internal fault on thread '";
    message.append(name).append("': ").append(what).append("\n");
    write_stderr(message);
    emit_event(Event("application", "failure").with_stage("native_panic").with_error_code(codes::kUnknown), kSourceNative);
    flush_runtime_log(kPanicFlush);
  } catch (...) {
    // Out of memory while reporting: end all the same.
  }
  ::_exit(kPanicExitCode);
}

void install_panic_hook() noexcept { std::set_terminate(on_terminate); }

}  // namespace kestrova::log
