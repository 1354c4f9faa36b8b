#pragma once
// Watches over command calls in flight, so that the log writer can report calls that
// overrun their budget, and the records the watch itself makes (slow, recovered).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/event.h"
#include "log/watch_table.h"

namespace kestrova::log {

struct LogState;
using WatchInstant = std::chrono::steady_clock::time_point;

// Ends its watch when destroyed.
class IpcWatchGuard {
 public:
  IpcWatchGuard(LogState& state, std::uint64_t id) : state_(&state), id_(id) {}
  IpcWatchGuard(IpcWatchGuard&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)), id_(other.id_) {}
  IpcWatchGuard& operator=(IpcWatchGuard&& other) noexcept;
  IpcWatchGuard(const IpcWatchGuard&) = delete;
  IpcWatchGuard& operator=(const IpcWatchGuard&) = delete;
  ~IpcWatchGuard();

  std::uint64_t id() const { return id_; }
  LogState* state() const { return state_; }

 private:
  friend void end_ipc_watch(IpcWatchGuard& guard);
  LogState* state_;
  std::uint64_t id_;
};

// None when the log has not started, the names are not valid log identifiers, or the
// table is full (then one dropped record is counted).
std::optional<IpcWatchGuard> begin_ipc_watch(std::string_view command, std::string_view operation_id,
                                             std::string_view lane);
std::optional<IpcWatchGuard> begin_ipc_watch(LogState& state, std::string_view command, std::string_view operation_id,
                                             std::string_view lane, WatchInstant now);
// The invoke hook's watch: lane "dispatch", executing from the start.
std::optional<IpcWatchGuard> begin_dispatch_watch(std::string_view command,
                                                  const std::optional<std::string>& operation_id);

// The body starts running; a wait of 100 ms or more for the lane is reported as slow.
void mark_ipc_executing(IpcWatchGuard& guard);
void mark_ipc_executing(IpcWatchGuard& guard, WatchInstant now);
// A call reported as stalled that succeeds gets a recovery record.
void finish_ipc_watch(IpcWatchGuard& guard, bool succeeded);
void finish_ipc_watch(IpcWatchGuard& guard, bool succeeded, WatchInstant now);
// Removes the watch; the guard is empty afterwards.
void end_ipc_watch(IpcWatchGuard& guard);

std::optional<std::chrono::seconds> ipc_watch_budget(std::string_view command, std::string_view lane);

// The "stalled" records due at `now`, in table order; the caller holds the table's lock.
std::vector<Event> collect_stalled_ipc(std::map<std::uint64_t, IpcWatch>& table, WatchInstant now);

}  // namespace kestrova::log
