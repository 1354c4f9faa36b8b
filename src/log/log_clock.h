#pragma once
// The two clocks the log writer reads, replaceable in tests.

#include <chrono>
#include <cstdint>
#include <functional>

namespace kestrova::log {

struct LogClock {
  using Instant = std::chrono::steady_clock::time_point;
  std::function<Instant()> monotonic;
  std::function<std::uint64_t()> unix_ms;  // system time, milliseconds since 1970

  static LogClock system();
};

}  // namespace kestrova::log
