/*
 * Answers whether a key is stored, passing a store failure on as an error rather than as false.
 */
#include "upload/credential_commands.h"

#include "app/app.h"
#include "core/try.h"

namespace kestrova::upload {

Result<Json> has_upload_credential_command(CommandContext& ctx) {
  auto stored = TRY(ctx.app.states().credentials->has_upload_credential());
  return Json(stored);
}

}  // namespace kestrova::upload
