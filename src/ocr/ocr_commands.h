#pragma once
#include "app/command_context.h"

namespace kestrova::ocr {
Result<Json> get_supported_ocr_providers_command(CommandContext& ctx);
Result<Json> cancel_ocr_command(CommandContext& ctx);
Result<Json> cancel_all_ocr_command(CommandContext& ctx);
}  // namespace kestrova::ocr
