#pragma once
// Watches over command calls in flight, so that the log writer can report calls that
// overrun their budget.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova::log {

// Ends its watch when destroyed.
class IpcWatchGuard {
 public:
  explicit IpcWatchGuard(std::uint64_t id) : id_(id) {}
  IpcWatchGuard(IpcWatchGuard&& other) noexcept : id_(std::exchange(other.id_, kNone)) {}
  IpcWatchGuard& operator=(IpcWatchGuard&& other) noexcept;
  IpcWatchGuard(const IpcWatchGuard&) = delete;
  IpcWatchGuard& operator=(const IpcWatchGuard&) = delete;
  ~IpcWatchGuard();
  std::uint64_t id() const { return id_; }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::uint64_t id_;
};

std::optional<IpcWatchGuard> begin_ipc_watch(std::string_view command, std::string_view operation_id,
                                             std::string_view lane);
std::optional<IpcWatchGuard> begin_dispatch_watch(std::string_view command,
                                                  const std::optional<std::string>& operation_id);
void mark_ipc_executing(IpcWatchGuard& guard);
void finish_ipc_watch(IpcWatchGuard& guard, bool succeeded);
void end_ipc_watch(std::uint64_t id);

}  // namespace kestrova::log
