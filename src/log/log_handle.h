#pragma once
// The process-wide handle of the runtime log: its queue, session id and shared state.
// Set once when the log starts and kept for the life of the process (never destroyed,
// so no static destructor can race the writer at exit).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "log/log_queue.h"
#include "log/watch_table.h"

namespace kestrova::log {

// State shared by producers, the writer thread and the watches. It lives as long as the
// handle that holds it, that is for the rest of the process.
struct LogState {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> dropped_records{0};
  // Milliseconds since the log started plus one; 0 = no heartbeat yet.
  std::atomic<std::uint64_t> last_heartbeat{0};
  InFlightTable in_flight;
  ThrottleSlot throttle;
  std::atomic<bool> page_visible{false};

  // Milliseconds since the log started plus one, saturating below the largest value.
  std::uint64_t ms_since_start_plus_one(std::chrono::steady_clock::time_point now) const noexcept;
};

// Set once the writer thread has left its loop: after a closed queue, what was queued is
// written and the last losses are reported.
class WriterEnd {
 public:
  void mark();
  // True when marked within the time-out.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

struct LogHandle {
  LogQueue queue;
  std::string session_id;
  LogState state;
  WriterEnd writer_end;
};

// Null until the log has started (acquire read).
LogHandle* log_handle() noexcept;

// Installs the handle once; later calls are refused and return false. The handle is
// deliberately leaked.
bool install_log_handle(std::unique_ptr<LogHandle> handle) noexcept;

// Process-wide detailed-logging flag; written only by the writer thread.
std::atomic<bool>& detailed_logging() noexcept;

}  // namespace kestrova::log
