#pragma once
// The in-flight table of watched command calls and the per-operation event throttle,
// both kept in the log's shared state under their own locks.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kestrova::log {

struct IpcWatch {
  std::string operationId;
  std::string command;
  std::string lane;
  std::chrono::steady_clock::time_point start;
  std::optional<std::chrono::seconds> budget;  // none: never stalled
  bool executing = false;
  bool stallReported = false;
  std::optional<std::chrono::steady_clock::time_point> lastStallReport;
};

struct InFlightTable {
  static constexpr std::size_t kCapacity = 128;
  std::mutex mutex;
  std::map<std::uint64_t, IpcWatch> entries;  // by watch id: a stable table order
};

struct EventThrottle {
  static constexpr std::size_t kCapacity = 256;
  std::unordered_map<std::string, std::uint64_t> admitted_at;  // key -> ms since 1970
  std::deque<std::string> first_admitted;                        // oldest key first
};

struct ThrottleSlot {
  std::mutex mutex;
  EventThrottle throttle;
};

}  // namespace kestrova::log
