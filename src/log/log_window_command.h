#pragma once
#include "app/command_context.h"

namespace kestrova::log {
// Opens a log window on the application's log folder in a new terminal; answers null.
Result<Json> open_log_window_command(CommandContext& ctx);
}  // namespace kestrova::log
