#pragma once
// The page's heartbeat: recording it, and deciding once a second whether it is late.

#include <cstdint>
#include <optional>

#include "log/event.h"

namespace kestrova::log {

// Owned by the writer thread; times are milliseconds since the log started plus one.
struct HeartbeatState {
  std::uint64_t lastLateReport = 0;
  std::uint64_t lastInfo = 0;
  std::uint64_t notBefore = 0;
  bool lateReported = false;
  bool firstMissing = false;
};

// A "heartbeat" record to write at `now`, if any. `last` is 0 while no heartbeat came.
std::optional<Event> classify_heartbeat(HeartbeatState& state, std::uint64_t now, std::uint64_t start,
                                        std::uint64_t last, bool visible, bool detailed);

// Notes a heartbeat of the page now (does nothing before the log starts).
void record_heartbeat(bool visible);

}  // namespace kestrova::log
