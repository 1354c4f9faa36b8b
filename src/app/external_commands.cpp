/*
 * Hands files, folders and URLs to the system and reports what the native side supports. The two
 * path commands pass the same gates in order, absolute path, allowed check, then a successful
 * open, and launch the file manager only after the last. The URL command launches the parsed form
 * and not the raw argument.
 */
#include "app/external_commands.h"

#include "app/app.h"
#include "platform/external_open.h"
#include "fs/messages.h"
#include "fs/path_rules.h"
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

Result<Json> reveal_file_command(CommandContext& ctx) {
  std::string path = ctx.args.text("path");
  TRY(fs::validate_absolute_path(path));
  fs::FsCore& fs = *ctx.app.states().fs_core;
  // Tested before the open so that a path outside the allowed range gets its own error code, apart
  // from failures of the open itself.
  if (!fs.is_allowed(path)) return fail(codes::kFileNotAllowed, fs::messages::kFileNotAllowed);
  // Held until the file manager has ended: the file checked is the file shown.
  auto file = TRY(fs.open_allowed_file(path));
  if (!reveal_in_file_manager(path)) return fail(codes::kUnknown, kRevealFailedMessage);
  return Json(nullptr);
}

Result<Json> open_directory_command(CommandContext& ctx) {
  std::string path = ctx.args.text("path");
  TRY(fs::validate_absolute_path(path));
  fs::FsCore& fs = *ctx.app.states().fs_core;
  if (!fs.is_allowed(path)) return fail(codes::kDirectoryNotAllowed, kDirectoryNotAllowedMessage);
  // Not read again, but it must stay a named variable: the handle then remains open while the file
  // manager is started.
  auto folder = TRY(fs.open_allowed_directory(path));
  if (!open_in_file_manager(path)) return fail(codes::kUnknown, kOpenDirectoryFailedMessage);
  return Json(nullptr);
}

Result<Json> open_external_url_command(CommandContext& ctx) {
  // Shares the parser of the upload base URL, so text that parser refuses never reaches the
  // default handler.
  auto url = TRY(upload::parse_upload_base_url(ctx.args.text("url")));
  if (!open_with_default_handler(url.text())) return fail(codes::kOpenUrlFailed, kOpenUrlFailedMessage);
  return Json(nullptr);
}

}  // namespace kestrova
