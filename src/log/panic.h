#pragma once
// The one fatal path of the process: an internal fault on any thread is logged as one
// record, the log is flushed for at most 100 ms and the process ends with code 101. It is
// never unwound into an error record.

#include <exception>
#include <string_view>
#include <utility>

namespace kestrova::log {

// Logs the fault (application / failure / native_panic, errorCode UNKNOWN; `what` goes to
// standard error only), flushes and ends the process.
[[noreturn]] void native_panic(std::string_view what) noexcept;

// Routes std::terminate (an exception escaping any thread, a noexcept violation, a
// broken invariant) through native_panic.
void install_panic_hook() noexcept;

// Runs a thread's body; anything thrown out of it is an internal fault.
template <class Body>
void run_thread_entry(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& e) {
    native_panic(e.what());
  } catch (...) {
    native_panic("unknown exception");
  }
}

}  // namespace kestrova::log
