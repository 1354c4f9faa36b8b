#pragma once
// The credential command that needs no settings file: whether a key is stored.

#include "app/command_context.h"

namespace kestrova::upload {

Result<Json> has_upload_credential_command(CommandContext& ctx);

}  // namespace kestrova::upload
