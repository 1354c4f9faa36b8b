#include "upload/credential_commands.h"

#include "app/app.h"

namespace kestrova::upload {

Result<Json> has_upload_credential_command(CommandContext& ctx) {
  auto stored = ctx.app.states().credentials->has_upload_credential();
  if (!stored) return std::unexpected(stored.error());
  return Json(*stored);
}

}  // namespace kestrova::upload
