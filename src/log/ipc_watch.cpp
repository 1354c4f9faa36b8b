/*
 * Keeps a table entry for each watched call and derives "slow", "stalled" and "recovered" records
 * from it. A guard names its entry by id; beginning inserts the entry, marking and finishing
 * update it, and ending or destroying the guard erases it. collect_stalled_ipc walks the same
 * table, so all access to entries happens under the table's mutex. Finishing does not remove the
 * entry, and it must come before the end, as an empty guard makes it do nothing.
 */
#include "log/ipc_watch.h"

#include <array>
#include <atomic>

#include "log/emit.h"
#include "log/log_handle.h"

namespace kestrova::log {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kSlowWait = milliseconds(100);
constexpr auto kStallRepeat = seconds(30);

// Numbers watches and the "native-dispatch-" operation ids: one sequence for both.
std::atomic<std::uint64_t> g_watch_ids{0};

// Clamps to 0 when `to` is earlier, since the unsigned cast would turn a negative count into a
// huge one.
std::uint64_t elapsed_ms(WatchInstant from, WatchInstant to) {
  return to > from ? static_cast<std::uint64_t>(duration_cast<milliseconds>(to - from).count()) : 0;
}

Event watch_record(std::string_view phase, const IpcWatch& watch) {
  Event e("ipc", phase);
  e.stage = watch.command;
  e.operationId = watch.operationId;
  return e;
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (text == w) return true;
  }
  return false;
}

}  // namespace

IpcWatchGuard& IpcWatchGuard::operator=(IpcWatchGuard&& other) noexcept {
  if (this != &other) {
    // The watch held so far must end first, or its entry would stay in the table with no guard to
    // erase it.
    end_ipc_watch(*this);
    state_ = std::exchange(other.state_, nullptr);
    // The other guard keeps its id; a null state alone marks it as empty.
    id_ = other.id_;
  }
  return *this;
}

IpcWatchGuard::~IpcWatchGuard() { end_ipc_watch(*this); }

std::optional<std::chrono::seconds> ipc_watch_budget(std::string_view command, std::string_view lane) {
  // Without a budget collect_stalled_ipc skips the call, so it is never reported as stalled.
  if (lane == "dialog" || command == "choose_save_directory") return std::nullopt;
  // Command names are tested before the lane: "ocr_recognize" in lane "external_action" gets 150
  // s, not 15 s.
  if (is_one_of(command, {"fetch_me", "list_remote_batches", "list_remote_batch_documents", "upload_invoice_photo"})) {
    return seconds(90);
  }
  if (is_one_of(command, {"ocr_recognize", "probe_ocr_provider", "prepare_ocr_provider"})) return seconds(150);
  if (lane == "external_action") return seconds(15);
  return seconds(5);
}

std::optional<IpcWatchGuard> begin_ipc_watch(LogState& state, std::string_view command, std::string_view operation_id,
                                             std::string_view lane, WatchInstant now) {
  // An event built just to run the names through the log's own validity check, so that records
  // made later from this watch carry names that passed it. Its strings are then moved into the
  // watch.
  Event probe("ipc", "start");
  probe.stage = std::string(command);
  probe.operationId = std::string(operation_id);
  if (!probe.is_valid()) return std::nullopt;

  // Relaxed order is enough, as the counter has to give distinct numbers and orders no other data.
  const std::uint64_t id = g_watch_ids.fetch_add(1, std::memory_order_relaxed);
  IpcWatch watch{std::move(*probe.operationId), std::move(*probe.stage), std::string(lane), now,
                 ipc_watch_budget(command, lane)};
  {
    std::lock_guard lock(state.in_flight.mutex);
    if (state.in_flight.entries.size() < InFlightTable::kCapacity) {
      state.in_flight.entries.emplace(id, std::move(watch));
      return IpcWatchGuard(state, id);
    }
  }
  // Reached just when the table is full; invalid names returned earlier and are not counted as
  // dropped.
  state.dropped_records.fetch_add(1, std::memory_order_relaxed);
  return std::nullopt;
}

std::optional<IpcWatchGuard> begin_ipc_watch(std::string_view command, std::string_view operation_id,
                                             std::string_view lane) {
  LogHandle* handle = log_handle();
  if (handle == nullptr) return std::nullopt;
  return begin_ipc_watch(handle->state, command, operation_id, lane, std::chrono::steady_clock::now());
}

std::optional<IpcWatchGuard> begin_dispatch_watch(std::string_view command,
                                                  const std::optional<std::string>& operation_id) {
  LogHandle* handle = log_handle();
  if (handle == nullptr) return std::nullopt;
  // Without an operation id the shared counter is drawn twice: if it stands at 7 and no other
  // thread draws, the operation is "native-dispatch-7" and its watch has id 8.
  std::string id = operation_id ? *operation_id
                                : "native-dispatch-" + std::to_string(g_watch_ids.fetch_add(1, std::memory_order_relaxed));
  auto now = std::chrono::steady_clock::now();
  auto guard = begin_ipc_watch(handle->state, command, id, "dispatch", now);
  // The same instant serves as start and as execution time, so the wait is 0 and no "slow" record
  // arises.
  if (guard) mark_ipc_executing(*guard, now);
  return guard;
}

void mark_ipc_executing(IpcWatchGuard& guard, WatchInstant now) {
  if (guard.state() == nullptr) return;
  InFlightTable& table = guard.state()->in_flight;
  // Filled under the lock but emitted after it is released, so the table is not blocked while
  // emit_event runs.
  std::optional<Event> slow;
  {
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(guard.id());
    if (it == table.entries.end()) return;
    IpcWatch& watch = it->second;
    watch.executing = true;
    const std::uint64_t waited = elapsed_ms(watch.start, now);
    // Compares whole milliseconds, so a wait of 99.9 ms counts as 99 and is not slow.
    if (waited >= static_cast<std::uint64_t>(kSlowWait.count()) && watch.lane != "dialog") {
      slow = watch_record("slow", watch);
      slow->reason = "queue_wait";
      slow->metrics = Metrics{{"queueWaitMs", static_cast<double>(waited)}};
    }
  }
  if (slow) emit_event(std::move(*slow), kSourceNative);
}

void mark_ipc_executing(IpcWatchGuard& guard) { mark_ipc_executing(guard, std::chrono::steady_clock::now()); }

void finish_ipc_watch(IpcWatchGuard& guard, bool succeeded, WatchInstant now) {
  if (guard.state() == nullptr) return;
  InFlightTable& table = guard.state()->in_flight;
  std::optional<Event> recovered;
  {
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(guard.id());
    if (it == table.entries.end()) return;
    IpcWatch& watch = it->second;
    // A failed call, or one never reported as stalled, leaves without a record; past this point
    // `recovered` is set.
    if (!succeeded || !watch.stallReported) return;
    // Cleared so that finishing twice gives one recovery record.
    watch.stallReported = false;
    recovered = watch_record("recovered", watch);
    recovered->durationMs = static_cast<double>(elapsed_ms(watch.start, now));
    recovered->reason = watch.lane == "dispatch" ? "dispatch_returned" : "operation_completed";
  }
  emit_event(std::move(*recovered), kSourceNative);
}

void finish_ipc_watch(IpcWatchGuard& guard, bool succeeded) {
  finish_ipc_watch(guard, succeeded, std::chrono::steady_clock::now());
}

void end_ipc_watch(IpcWatchGuard& guard) {
  // Emptying the guard first makes a second end, such as the destructor's after an explicit one,
  // do nothing. The guard holds a bare pointer, so the LogState must outlive it.
  LogState* state = std::exchange(guard.state_, nullptr);
  if (state == nullptr) return;
  std::lock_guard lock(state->in_flight.mutex);
  state->in_flight.entries.erase(guard.id_);
}

std::vector<Event> collect_stalled_ipc(std::map<std::uint64_t, IpcWatch>& table, WatchInstant now) {
  std::vector<Event> records;
  for (auto& [id, watch] : table) {
    if (!watch.budget) continue;
    const auto elapsed = now > watch.start ? now - watch.start : WatchInstant::duration::zero();
    // Reaching the budget exactly is already due. With 5 s and a check each second, reports come
    // at 5 s, 35 s and 65 s until the watch ends.
    if (elapsed < *watch.budget) continue;
    if (watch.lastStallReport) {
      const auto since = now > *watch.lastStallReport ? now - *watch.lastStallReport : WatchInstant::duration::zero();
      if (duration_cast<seconds>(since) < kStallRepeat) continue;
    }
    watch.stallReported = true;
    // Written back into the table: the time spaces out repeats, and the flag above lets
    // finish_ipc_watch report the recovery.
    watch.lastStallReport = now;
    Event e = watch_record("stalled", watch);
    e.reason = watch.executing ? "executing" : "queued";
    e.metrics = Metrics{{"elapsedMs", static_cast<double>(duration_cast<milliseconds>(elapsed).count())}};
    records.push_back(std::move(e));
  }
  return records;
}

}  // namespace kestrova::log
