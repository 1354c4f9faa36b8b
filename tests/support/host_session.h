#pragma once
// The headless host in a private profile, driven one JSON line at a time as the tests and
// benchmarks of whole command sequences need it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "support/line_process.h"
#include "support/temp_dir.h"

namespace kestrova::testing {

class HostSession {
 public:
  // Starts kestrova-ipc-shell with its home and data folders in `profile`.
  explicit HostSession(const TempDir& profile);
  // The same with some variables of the profile's environment replaced or added.
  HostSession(const TempDir& profile, const std::map<std::string, std::string>& overrides);

  // Sends one call and waits for its answer line: {"id":…,"ok":…} or {"id":…,"error":…};
  // null when the host answered nothing in time.
  Json call(std::string_view name, const Json& args = Json::object(),
            std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Sends one call without waiting for its answer.
  void send(std::string_view name, const Json& args);
  // Kills the host at once, wherever it is (SIGKILL): its exit status, -9.
  int kill_now() { return host_->kill_now(); }
  // Ends the input and waits for the orderly exit: its exit code.
  int finish();

 private:
  std::unique_ptr<LineProcess> host_;
  std::uint64_t next_id_ = 1;
};

}  // namespace kestrova::testing
