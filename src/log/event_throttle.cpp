/*
 * Decides whether a repeated "ipc" record is written, by comparing its time with the last admitted
 * one of the same operation and phase.
 */
#include "log/event_throttle.h"

namespace kestrova::log {

bool throttle_ipc_event(EventThrottle& throttle, const Event& record, std::uint64_t unix_ms) {
  if (record.event != "ipc" || !record.operationId) return true;
  std::uint64_t window;
  if (record.phase == "stalled") {
    window = 30000;
  } else if (record.phase == "failure" || record.phase == "recovered") {
    window = 60000;
  } else {
    return true;
  }
  std::string key = *record.operationId + ":" + record.phase;
  auto it = throttle.admitted_at.find(key);
  if (it != throttle.admitted_at.end()) {
    // A clock that went back counts as no time passed, so the record is refused.
    const std::uint64_t since = unix_ms > it->second ? unix_ms - it->second : 0;
    if (since < window) return false;
    it->second = unix_ms;
    return true;
  }
  // Just new keys get here; readmission keeps a key's place, so eviction follows first admission.
  if (throttle.first_admitted.size() >= EventThrottle::kCapacity) {
    throttle.admitted_at.erase(throttle.first_admitted.front());
    throttle.first_admitted.pop_front();
  }
  throttle.first_admitted.push_back(key);
  throttle.admitted_at.emplace(std::move(key), unix_ms);
  return true;
}

}  // namespace kestrova::log
