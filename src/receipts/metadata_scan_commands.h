#pragma once
// The commands of the paged receipt metadata scans.

#include "app/command_context.h"

namespace kestrova::receipts {
Result<Json> begin_receipt_metadata_scan_command(CommandContext& ctx);
Result<Json> read_receipt_metadata_page_command(CommandContext& ctx);
Result<Json> close_receipt_metadata_scan_command(CommandContext& ctx);
}  // namespace kestrova::receipts
