#pragma once
// The OCR commands: recognition and probe jobs, cancellation and the provider list.

#include "app/command_context.h"

namespace kestrova::ocr {
Result<Json> ocr_recognize_command(CommandContext& ctx);
Result<Json> probe_ocr_provider_command(CommandContext& ctx);
Result<Json> get_supported_ocr_providers_command(CommandContext& ctx);
Result<Json> cancel_ocr_command(CommandContext& ctx);
Result<Json> cancel_all_ocr_command(CommandContext& ctx);
}  // namespace kestrova::ocr
