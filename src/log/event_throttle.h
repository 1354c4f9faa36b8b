#pragma once
// Keeps repeated failure, stall and recovery records of one operation from flooding the log.

#include <cstdint>

#include "log/event.h"
#include "log/watch_table.h"

namespace kestrova::log {

// Admits or refuses `record` at `unix_ms`; the caller holds the throttle's lock. Only
// "ipc" records with an operation id and phase "failure", "recovered" or "stalled" are
// ever refused: within 60 s (30 s for "stalled") of the last admitted one of the same
// operation and phase.
bool throttle_ipc_event(EventThrottle& throttle, const Event& record, std::uint64_t unix_ms);

}  // namespace kestrova::log
