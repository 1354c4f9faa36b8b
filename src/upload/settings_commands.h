#pragma once
// The settings commands and the credential commands that also clean the settings files.

#include "app/command_context.h"

namespace kestrova::upload {

Result<Json> load_settings_command(CommandContext& ctx);
Result<Json> save_settings_command(CommandContext& ctx);
Result<Json> set_upload_credential_command(CommandContext& ctx);
Result<Json> delete_upload_credential_command(CommandContext& ctx);

}  // namespace kestrova::upload
