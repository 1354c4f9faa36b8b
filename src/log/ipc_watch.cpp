#include "log/ipc_watch.h"

#include <utility>

namespace kestrova::log {

// The in-flight table arrives with the log writer; until then no call is watched.

IpcWatchGuard& IpcWatchGuard::operator=(IpcWatchGuard&& other) noexcept {
  if (this != &other) {
    if (id_ != kNone) end_ipc_watch(id_);
    id_ = std::exchange(other.id_, kNone);
  }
  return *this;
}

IpcWatchGuard::~IpcWatchGuard() {
  if (id_ != kNone) end_ipc_watch(id_);
}

std::optional<IpcWatchGuard> begin_ipc_watch(std::string_view, std::string_view, std::string_view) {
  return std::nullopt;
}

std::optional<IpcWatchGuard> begin_dispatch_watch(std::string_view, const std::optional<std::string>&) {
  return std::nullopt;
}

void mark_ipc_executing(IpcWatchGuard&) {}
void finish_ipc_watch(IpcWatchGuard&, bool) {}
void end_ipc_watch(std::uint64_t) {}

}  // namespace kestrova::log
