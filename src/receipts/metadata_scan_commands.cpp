/*
 * Answers the commands that begin, page through and close a receipt metadata scan. Each handler
 * passes its arguments to the shared scans state and turns the result into JSON; TRY hands a
 * failure straight back as the command's answer.
 */
#include "receipts/metadata_scan_commands.h"

#include "app/app.h"
#include "receipts/metadata_scans.h"

namespace kestrova::receipts {

Result<Json> begin_receipt_metadata_scan_command(CommandContext& ctx) {
  ManagedStates& states = ctx.app.states();
  const ScanContent content =
      ctx.args.boolean("withoutRecognisedText") ? ScanContent::WithoutRecognisedText : ScanContent::Whole;
  auto begun = TRY(states.receipt_metadata_scans->begin(*states.fs_core, *states.receipt_writes,
                                                       ctx.args.text("directory"), content));
  return begun.to_json();
}

Result<Json> read_receipt_metadata_page_command(CommandContext& ctx) {
  ManagedStates& states = ctx.app.states();
  auto page = TRY(states.receipt_metadata_scans->read_page(*states.fs_core, ctx.args.text("scanId"),
                                                           ctx.args.text("cursor")));
  // Called on an rvalue because to_json moves the page's entry text out, so the page is spent
  // afterwards.
  return std::move(page).to_json();
}

Result<Json> close_receipt_metadata_scan_command(CommandContext& ctx) {
  TRY(ctx.app.states().receipt_metadata_scans->close(ctx.args.text("scanId")));
  return Json(nullptr);
}

}  // namespace kestrova::receipts
