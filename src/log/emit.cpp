/*
 * Takes events from callers and queues them for the log without waiting for room. An event is
 * checked, filtered by the detail setting, stamped with the time and pushed to the handle's queue.
 * A flush request travels through that same queue, which places it behind the records already
 * there.
 */
#include "log/emit.h"

#include <array>
#include <memory>

#include "log/log_handle.h"

namespace kestrova::log {
namespace {

bool one_of(std::string_view value, std::initializer_list<std::string_view> words) noexcept {
  for (auto w : words) {
    if (value == w) return true;
  }
  return false;
}

}  // namespace

// The order of the rules matters: problem phases are tested first, so a "failure" stays visible
// even for "ipc" or with `detail` set, while an "ipc" with "success" is hidden.
bool hidden_in_concise_log(std::string_view event, std::string_view phase,
                           const std::optional<std::string>& stage, bool detail) noexcept {
  if (one_of(phase, {"failure", "timeout", "stalled", "dropped", "recovered", "slow"})) return false;
  if (detail) return true;
  if (one_of(event, {"ipc", "http", "preview", "crop_worker", "ui_interaction", "metadata_commit"})) return true;
  if (one_of(event, {"paddle", "heartbeat"})) return phase == "info";
  if (event == "framing") return stage && one_of(*stage, {"searching", "dormant", "detect"});
  // A missing stage hides a capture event, whereas for framing and auto_capture it keeps the event
  // visible.
  if (event == "capture") return !stage || one_of(*stage, {"save", "document_gate", "frame_grab"});
  if (event == "auto_capture") return stage && one_of(*stage, {"ready", "waiting", "blocked"});
  if (event == "application") return stage && *stage == "controller_event";
  return false;
}

bool is_recorded(const Event& event, bool detailed) noexcept {
  return detailed || !hidden_in_concise_log(event.event, event.phase, event.stage, event.detail);
}

std::uint64_t unix_time_ms() noexcept {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void emit_event_to(LogHandle& handle, Event event, const char* source) {
  if (!event.is_valid()) return;
  if (!is_recorded(event, detailed_logging().load(std::memory_order_relaxed))) return;
  std::uint64_t now = unix_time_ms();
  if (!handle.queue.try_push(RecordMessage{std::move(event), source, now})) {
    // Relaxed order is enough, as the counter guards no other data.
    handle.state.dropped_records.fetch_add(1, std::memory_order_relaxed);
  }
}

void emit_event(Event event, const char* source) {
  LogHandle* handle = log_handle();
  if (handle == nullptr) return;
  emit_event_to(*handle, std::move(event), source);
}

void flush_runtime_log(std::chrono::milliseconds timeout) {
  LogHandle* handle = log_handle();
  if (handle == nullptr) return;
  // Shared ownership keeps the reply alive for the queued message if the wait below times out
  // first.
  auto reply = std::make_shared<FlushReply>();
  if (!handle->queue.try_push(FlushMessage{reply})) return;
  reply->wait_for(timeout);
}

}  // namespace kestrova::log
