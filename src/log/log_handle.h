#pragma once
// The process-wide handle of the runtime log: its queue, session id and shared state.
// Set once when the log starts and kept for the life of the process (never destroyed,
// so no static destructor can race the writer at exit).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "log/log_queue.h"

namespace kestrova::log {

// State shared by producers, the writer thread and the watches.
struct LogState {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> dropped_records{0};
  // Milliseconds since the log started plus one; 0 = no heartbeat yet.
  std::atomic<std::uint64_t> last_heartbeat{0};
  std::atomic<bool> page_visible{true};
};

struct LogHandle {
  LogQueue queue;
  std::string session_id;
  LogState state;
};

// Null until the log has started (acquire read).
LogHandle* log_handle() noexcept;

// Installs the handle once; later calls are refused and return false. The handle is
// deliberately leaked.
bool install_log_handle(std::unique_ptr<LogHandle> handle) noexcept;

// Process-wide detailed-logging flag; written only by the writer thread.
std::atomic<bool>& detailed_logging() noexcept;

}  // namespace kestrova::log
