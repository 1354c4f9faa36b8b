/*
 * Lets a caller open and close a receipt write session by passing command arguments to
 * ReceiptWrites.
 */
#include "receipts/write_commands.h"

#include "app/app.h"

namespace kestrova::receipts {

Result<Json> begin_receipt_write_command(CommandContext& ctx) {
  auto write_id = TRY(ctx.app.states().receipt_writes->begin(ctx.args.opt_text("operationId")));
  return Json(std::move(write_id));
}

// Answers null for an unknown writeId too, since end reports nothing.
Result<Json> end_receipt_write_command(CommandContext& ctx) {
  ctx.app.states().receipt_writes->end(ctx.args.text("writeId"));
  return Json(nullptr);
}

}  // namespace kestrova::receipts
