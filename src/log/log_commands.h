#pragma once
#include "app/command_context.h"

namespace kestrova::log {
// Validates a batch of page records whole, then emits each with the source "renderer".
Result<Json> runtime_log_command(CommandContext& ctx);
// Notes the page's heartbeat and visibility; answers {"detailed": <detailed logging>}.
Result<Json> runtime_heartbeat_command(CommandContext& ctx);
}  // namespace kestrova::log
