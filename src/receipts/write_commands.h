/*
 * Declares the command handlers that open and close a receipt write session.
 */
#pragma once
#include "app/command_context.h"

namespace kestrova::receipts {
Result<Json> begin_receipt_write_command(CommandContext& ctx);
Result<Json> end_receipt_write_command(CommandContext& ctx);
}  // namespace kestrova::receipts
