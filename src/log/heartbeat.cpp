/*
 * Turns the age of the page's last heartbeat into "stalled", "recovered" and periodic "info"
 * records. record_heartbeat stores the time and visibility in relaxed atomics, and
 * classify_heartbeat works on plain values passed to it plus its own HeartbeatState. Lateness is
 * checked first, then recovery, then info, so one call yields at most one record.
 */
#include "log/heartbeat.h"

#include "log/log_handle.h"

namespace kestrova::log {
namespace {

constexpr std::uint64_t kLateWhileSeenMs = 20000;
constexpr std::uint64_t kLateNeverSeenMs = 30000;
constexpr std::uint64_t kRepeatMs = 30000;
constexpr std::uint64_t kInfoEveryMs = 15000;

std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

Event heartbeat_record(std::string_view phase, std::uint64_t lag) {
  Event e("heartbeat", phase);
  e.metrics = Metrics{{"lagMs", static_cast<double>(lag)}};
  return e;
}

const char* lateness_reason(bool first_missing) { return first_missing ? "first_heartbeat_missing" : "heartbeat_late"; }

}  // namespace

std::optional<Event> classify_heartbeat(HeartbeatState& state, std::uint64_t now, std::uint64_t start,
                                        std::uint64_t last, bool visible, bool detailed) {
  if (now < state.notBefore) return std::nullopt;
  const bool seen = last != 0;
  const std::uint64_t lag = seen ? since(now, last) : since(now, start);
  // Once a heartbeat was seen, a hidden page is not late: a lag of 20001 ms counts when visible,
  // 20000 does not. Before the first one, 30000 ms after the start is late whatever the
  // visibility.
  const bool late = seen ? (lag > kLateWhileSeenMs && visible) : lag >= kLateNeverSeenMs;

  if (late) {
    if (state.lateReported && since(now, state.lastLateReport) < kRepeatMs) return std::nullopt;
    state.lastLateReport = now;
    state.firstMissing = !seen;
    state.lateReported = true;
    Event e = heartbeat_record("stalled", lag);
    e.reason = lateness_reason(state.firstMissing);
    return e;
  }
  if (state.lateReported) {
    state.lateReported = false;
    Event e = heartbeat_record("recovered", lag);
    // Uses the stored flag, because by now `seen` may have changed since the stall was reported.
    e.reason = lateness_reason(state.firstMissing);
    return e;
  }
  if (detailed && since(now, state.lastInfo) >= kInfoEveryMs) {
    state.lastInfo = now;
    Event e = heartbeat_record("info", lag);
    e.detail = true;
    return e;
  }
  return std::nullopt;
}

void record_heartbeat(bool visible) {
  LogHandle* handle = log_handle();
  if (handle == nullptr) return;
  handle->state.page_visible.store(visible, std::memory_order_relaxed);
  // The added one keeps a heartbeat in the first millisecond apart from 0, which means none came.
  handle->state.last_heartbeat.store(handle->state.ms_since_start_plus_one(std::chrono::steady_clock::now()),
                                     std::memory_order_relaxed);
}

}  // namespace kestrova::log
