/*
 * Holds the process-wide log handle and the detailed-logging flag, and implements the small
 * shared-state helpers the handle carries.
 */
#include "log/log_handle.h"

namespace kestrova::log {
namespace {
std::atomic<LogHandle*> g_handle{nullptr};
std::atomic<bool> g_detailed{false};
}  // namespace

std::uint64_t LogState::ms_since_start_plus_one(std::chrono::steady_clock::time_point now) const noexcept {
  // The result is at least 1, even for a time before the start, because 0 means no heartbeat; 1500
  // ms gives 1501.
  if (now <= started) return 1;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  auto value = static_cast<std::uint64_t>(ms);
  return value >= kMax - 1 ? kMax - 1 : value + 1;
}

void WriterEnd::mark() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  cv_.notify_all();
}

bool WriterEnd::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return ended_; });
}

LogHandle* log_handle() noexcept { return g_handle.load(std::memory_order_acquire); }

bool install_log_handle(std::unique_ptr<LogHandle> handle) noexcept {
  LogHandle* expected = nullptr;
  LogHandle* raw = handle.get();
  // On refusal `handle` still owns its object and destroys it on return; on success the release
  // half publishes the finished handle to log_handle().
  if (!g_handle.compare_exchange_strong(expected, raw, std::memory_order_acq_rel)) return false;
  handle.release();  // lives until the process ends
  return true;
}

std::atomic<bool>& detailed_logging() noexcept { return g_detailed; }

}  // namespace kestrova::log
