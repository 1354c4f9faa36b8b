/*
 * Answers two commands: one returns a fixed capability record, the other parses an address and
 * passes it to the system's default handler.
 */
#include "core/external_commands.h"

#include "core/external_open.h"
#include "upload/base_url.h"

namespace kestrova {

Json runtime_capabilities() {
  return Json{{"protocolVersion", 1},
              {"kind", "native"},
              {"chooseDirectory", true},
              {"revealFile", true},
              {"ocrProviders", "native"},
              {"uploadTransport", "native-command"},
              {"receiptMetadataPaging", "snapshot-v1"}};
}

Result<Json> get_runtime_capabilities_command(CommandContext&) { return runtime_capabilities(); }

Result<Json> open_external_url_command(CommandContext& ctx) {
  auto url = upload::parse_upload_base_url(ctx.args.text("url"));
  // The parser's error goes back unchanged, and nothing is opened.
  if (!url) return std::unexpected(url.error());
  // Opens the parsed address's text, not the raw argument; success answers with JSON null.
  if (!open_with_default_handler(url->text())) return fail("OPEN_URL_FAILED", kOpenUrlFailedMessage);
  return Json(nullptr);
}

}  // namespace kestrova
