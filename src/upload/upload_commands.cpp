/*
 * Adapts named command arguments to the upload functions. The four queries get the key first and
 * leave their network call in ctx.after_lane, so the value they return at once is a placeholder.
 * The invoice upload and the base-URL test make their call directly and return its result.
 */
#include "upload/upload_commands.h"

#include "app/app.h"
#include "upload/invoice_upload.h"
#include "upload/remote_batches.h"
#include "upload/service_urls.h"

namespace kestrova::upload {
namespace {

// The queries read the key inside the "control" lane and wait on the network after its
// permits are back.
template <class Query>
Result<Json> with_key_after_lane(CommandContext& ctx, Query query) {
  // A failure to get the key returns here, so after_lane stays unset and no request is made.
  auto key = TRY(ctx.app.states().credentials->require_upload_credential());
  // The lambda is mutable because it moves the key out when it runs, so it is good for a single
  // call.
  ctx.after_lane = [query = std::move(query), key = std::move(key)]() mutable {
    return query(std::move(key));
  };
  return Json();
}

}  // namespace

Result<Json> upload_invoice_photo_command(CommandContext& ctx) {
  ManagedStates& states = ctx.app.states();
  UploadServices services{*states.fs_core, *states.photo_snapshots, *states.credentials, *states.upload_client};
  InvoiceUploadArguments args{ctx.args.text("baseUrl"), ctx.args.text("batchNo"), ctx.args.text("filePath"),
                              ctx.args.opt_text("autoRecognition"), ctx.args.opt_text("acceptedPriceVersion")};
  return upload_invoice_photo(services, args);
}

Result<Json> fetch_me_command(CommandContext& ctx) {
  const UploadClient& client = *ctx.app.states().upload_client;
  // The client is captured by reference and must outlive the deferred call; the base URL is held
  // in the lambda because this function has returned by then.
  return with_key_after_lane(ctx, [&client, base = ctx.args.text("baseUrl")](SecretBuffer key) {
    return fetch_me(client, base, std::move(key));
  });
}

Result<Json> list_remote_batches_command(CommandContext& ctx) {
  const UploadClient& client = *ctx.app.states().upload_client;
  return with_key_after_lane(
      ctx, [&client, base = ctx.args.text("baseUrl"), after = ctx.args.opt_text("createdAfter")](SecretBuffer key) {
        return list_remote_batches(client, base, after, std::move(key));
      });
}

Result<Json> list_remote_batch_documents_command(CommandContext& ctx) {
  const UploadClient& client = *ctx.app.states().upload_client;
  return with_key_after_lane(
      ctx, [&client, base = ctx.args.text("baseUrl"), batch = ctx.args.text("batchNo")](SecretBuffer key) {
        return list_remote_batch_documents(client, base, batch, std::move(key));
      });
}

Result<Json> get_recognition_options_command(CommandContext& ctx) {
  // The URL comes first, before the key is looked at.
  auto url = TRY(recognition_options_url(ctx.args.text("baseUrl")));
  const UploadClient& client = *ctx.app.states().upload_client;
  return with_key_after_lane(ctx, [&client, url = std::move(url)](SecretBuffer key) {
    return get_recognition_options(client, url, std::move(key));
  });
}

Result<Json> test_upload_base_url_command(CommandContext& ctx) {
  // Unlike the queries, this test is given no key.
  return test_upload_base_url(*ctx.app.states().upload_client, ctx.args.text("baseUrl"));
}

}  // namespace kestrova::upload
