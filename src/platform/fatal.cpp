/*
 * Writes one last line to stderr and ends the process.
 */
#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace kestrova::platform {

// The text needs no terminating null; _Exit skips atexit handlers and static destructors, so
// stderr is flushed first.
void fatal_start_up(std::string_view text) {
  std::fprintf(stderr, "kestrova: fatal: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

}  // namespace kestrova::platform
