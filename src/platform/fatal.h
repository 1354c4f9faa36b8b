#pragma once
// The end of a start-up that cannot go on: a message on standard error and exit code 101,
// at once, without unwinding.

#include <string_view>

namespace kestrova::platform {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal_start_up(std::string_view text);

}  // namespace kestrova::platform
