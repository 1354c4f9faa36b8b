#pragma once
#include "app/command_context.h"

namespace kestrova {
// Takes its line and does nothing with it.
Result<Json> dev_log_command(CommandContext& ctx);
}  // namespace kestrova
