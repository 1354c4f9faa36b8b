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
  if (auto valid = fs::validate_absolute_path(path); !valid) return std::unexpected(valid.error());
  fs::FsCore& fs = *ctx.app.states().fs_core;
  if (!fs.is_allowed(path)) return fail("FILE_NOT_ALLOWED", fs::messages::kFileNotAllowed);
  // Held until the file manager has ended: the file checked is the file shown.
  auto file = fs.open_allowed_file(path);
  if (!file) return std::unexpected(file.error());
  if (!reveal_in_file_manager(path)) return fail("UNKNOWN", kRevealFailedMessage);
  return Json(nullptr);
}

Result<Json> open_directory_command(CommandContext& ctx) {
  std::string path = ctx.args.text("path");
  if (auto valid = fs::validate_absolute_path(path); !valid) return std::unexpected(valid.error());
  fs::FsCore& fs = *ctx.app.states().fs_core;
  if (!fs.is_allowed(path)) return fail("DIRECTORY_NOT_ALLOWED", kDirectoryNotAllowedMessage);
  auto folder = fs.open_allowed_directory(path);
  if (!folder) return std::unexpected(folder.error());
  if (!open_in_file_manager(path)) return fail("UNKNOWN", kOpenDirectoryFailedMessage);
  return Json(nullptr);
}

Result<Json> open_external_url_command(CommandContext& ctx) {
  auto url = upload::parse_upload_base_url(ctx.args.text("url"));
  if (!url) return std::unexpected(url.error());
  if (!open_with_default_handler(url->text())) return fail("OPEN_URL_FAILED", kOpenUrlFailedMessage);
  return Json(nullptr);
}

}  // namespace kestrova
