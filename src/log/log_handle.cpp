#include "log/log_handle.h"

namespace kestrova::log {
namespace {
std::atomic<LogHandle*> g_handle{nullptr};
std::atomic<bool> g_detailed{false};
}  // namespace

LogHandle* log_handle() noexcept { return g_handle.load(std::memory_order_acquire); }

bool install_log_handle(std::unique_ptr<LogHandle> handle) noexcept {
  LogHandle* expected = nullptr;
  LogHandle* raw = handle.get();
  if (!g_handle.compare_exchange_strong(expected, raw, std::memory_order_acq_rel)) return false;
  handle.release();  // lives until the process ends
  return true;
}

std::atomic<bool>& detailed_logging() noexcept { return g_detailed; }

}  // namespace kestrova::log
