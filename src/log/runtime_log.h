#pragma once
// Starting the runtime log of the application process.

#include <expected>
#include <string>

namespace kestrova::log {

// Starts the log once per process: installs the handle and its writer thread. A second
// call, or a call after a handle was installed by other means, changes nothing.
std::expected<void, std::string> init_runtime_log();

}  // namespace kestrova::log
