#pragma once
// The upload service's commands: the invoice upload, the four remote queries and the base-URL
// test, as the command table calls them.

#include "app/command_context.h"

namespace kestrova::upload {

Result<Json> upload_invoice_photo_command(CommandContext& ctx);
Result<Json> fetch_me_command(CommandContext& ctx);
Result<Json> list_remote_batches_command(CommandContext& ctx);
Result<Json> list_remote_batch_documents_command(CommandContext& ctx);
Result<Json> get_recognition_options_command(CommandContext& ctx);
Result<Json> test_upload_base_url_command(CommandContext& ctx);

}  // namespace kestrova::upload
