#pragma once
// The commands through which the front end reaches sidecars.

#include "app/command_context.h"

namespace kestrova::receipts {
Result<Json> read_receipt_metadata_command(CommandContext& ctx);
Result<Json> commit_receipt_metadata_command(CommandContext& ctx);
Result<Json> delete_invalid_receipt_command(CommandContext& ctx);
}  // namespace kestrova::receipts
