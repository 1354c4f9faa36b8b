/*
 * Builds the log's clock pair from the steady clock and unix_time_ms().
 */
#include "log/log_clock.h"

#include "log/emit.h"

namespace kestrova::log {

LogClock LogClock::system() {
  return {[] { return std::chrono::steady_clock::now(); }, [] { return unix_time_ms(); }};
}

}  // namespace kestrova::log
