/*
 * Takes one photo from a path to a parsed reply in two halves, and the half in which something
 * goes wrong decides how the failure is reported. upload_invoice_photo checks the options, takes
 * the gate permit and lets prepare_invoice_upload gather key, URL, file name and bytes into one
 * PreparedUpload. send_invoice_upload then consumes that object, which keeps the permit and the
 * lease alive until the exchange is over. An exception in the first half means that nothing was
 * sent; one in the second leaves the outcome open.
 */
#include "upload/invoice_upload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/json_strict.h"
#include "core/text.h"
#include "fs/messages.h"
#include "fs/path_parts.h"
#include "fs/path_rules.h"
#include "log/emit.h"
#include "upload/api_key_header.h"
#include "upload/messages.h"
#include "upload/service_urls.h"
#include "upload/upload_form.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::upload {
namespace {

// Knows ASCII white space only: the space and codes 9 to 13. Empty text is blank, while a
// full-width space counts as content.
bool is_blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && (c < '\t' || c > '\r')) return false;
  }
  return true;
}

Result<std::string> check_upload_path(const UploadServices& services, std::string_view path_text) {
  TRY(fs::validate_absolute_path(path_text));
  if (services.fs.is_allowed(path_text) || services.snapshots.is_leasable_snapshot(path_text)) {
    return std::string(path_text);
  }
  return fail(codes::kFileNotAllowed, fs::messages::kFileNotAllowed);
}

struct OpenedUpload {
  fs::UniqueFd file;
  std::optional<snapshots::SnapshotLease> lease;
};

Result<OpenedUpload> open_upload_file(const UploadServices& services, std::string_view path) {
  // Asked first: a path inside the snapshot area goes through a lease or fails, and is not tried
  // as an allowed file afterwards.
  if (services.snapshots.contains_path(path)) {
    auto leased = TRY(services.snapshots.lease_snapshot(path));
    return OpenedUpload{std::move(leased.file), std::move(leased.lease)};
  }
  if (services.fs.is_allowed(path)) {
    auto file = TRY(services.fs.open_allowed_file(path));
    return OpenedUpload{std::move(file), std::nullopt};
  }
  return fail(codes::kFileNotAllowed, fs::messages::kFileNotAllowed);
}

Result<std::string> upload_file_name(std::string_view path) {
  auto parts = fs::split_path(path);
  if (parts.components.empty() || !is_valid_utf8(parts.components.back())) {
    return fail(codes::kInvalidArgument, messages::kUploadFileNameInvalid);
  }
  return parts.components.back();
}

// Each TRY returns at the first failure, and the permit, being held by value, goes back with that
// return. The photo is read last, so its memory is taken when the other steps have succeeded.
Result<PreparedUpload> prepare_invoice_upload(const UploadServices& services, const InvoiceUploadArguments& args,
                                              SemaphorePermit permit,
                                              std::optional<std::string> realtime_price_version) {
  auto path = TRY(check_upload_path(services, args.file_path));
  auto stored_key = TRY(services.credentials.require_upload_credential());
  auto url = TRY(batch_files_url(args.base_url, args.batch_no));
  auto opened = TRY(open_upload_file(services, path));
  auto file_name = TRY(upload_file_name(path));

  log::emit_event(log::Event("http", "start").with_stage("upload"));

  auto header = TRY(upload_api_key_header(stored_key));
  auto bytes = TRY(read_pending_upload_photo(std::move(opened.file), kMaxUploadBytes));
  return PreparedUpload{std::move(url),          std::move(file_name),  std::move(bytes),
                        std::move(header),       std::move(opened.lease), std::move(permit),
                        std::move(realtime_price_version)};
}

CommandError status_error(long status) {
  std::string message = std::string(messages::kServerStatusPrefix) + std::to_string(status);
  // By example: 429 may be retried, 503 may hide a stored photo, 404 is final for this request. A
  // redirect such as 302 is also rejected, since the upload request follows none.
  if (status == 429) return CommandError(codes::kUploadRetryable, message);
  if (status == 408 || (status >= 500 && status <= 599)) return CommandError(codes::kUploadOutcomeUnknown, message);
  return CommandError(codes::kUploadRejected, message);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

Result<std::optional<std::string>> check_realtime_options(const std::optional<std::string>& auto_recognition,
                                                          const std::optional<std::string>& accepted_price_version) {
  // Both or neither: with neither, the result holds an empty version; a version alone, a blank
  // version or another recognition value is refused.
  if (!auto_recognition && !accepted_price_version) return std::optional<std::string>();
  if (auto_recognition == "realtime" && accepted_price_version && !is_blank(*accepted_price_version)) {
    return accepted_price_version;
  }
  return fail(codes::kInvalidArgument, messages::kRealtimeNeedsVersion);
}

Result<std::string> read_pending_upload_photo(fs::UniqueFd file, std::uint64_t limit) {
  std::string bytes;
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && info.st_size > 0) {
    // The size is a hint that saves regrowing; the loop measures what is really there. The cap
    // stops a huge file from reserving its full size.
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), limit + 1)));
  }
  char buffer[65536];
  // Reads up to one byte past the limit to tell a full file from one that is too large. With limit
  // 100, a file of 100 bytes ends at the empty read and passes; one of 101 stops the loop at 101
  // and is refused below.
  while (bytes.size() <= limit) {
    std::size_t want = std::min<std::uint64_t>(sizeof buffer, limit + 1 - bytes.size());
    ssize_t n = ::read(file.get(), buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(codes::kUploadRejected, messages::kUploadUnreadable);
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  file.reset();
  if (bytes.empty() || bytes.size() > limit) return fail(codes::kUploadRejected, messages::kUploadSize);
  return bytes;
}

Result<Json> send_invoice_upload(PreparedUpload upload, const HttpsClient& http, const UploadLimits& limits) {
  UploadForm form = build_upload_form(upload.file_name, upload.realtime_price_version);
  HttpsRequest request;
  request.method = "POST";
  request.url = upload.url;
  request.headers.push_back({"accept", "application/json"});
  request.headers.push_back(std::move(upload.api_key_header));
  request.headers.push_back({"Idempotency-Key", idempotency_key(upload.file_name)});
  request.headers.push_back({"Content-Type", form.content_type});
  // The request body holds views, not copies, so form and upload must stay untouched until
  // exchange returns.
  request.body = form.pieces(upload.bytes);
  request.total_limit = limits.total;
  request.max_body = kMaxReplyBytes;
  // A new connection for every upload: a kept-open one that the service closed meanwhile
  // would end the upload with an unknown outcome.
  request.fresh_connection = true;

  HttpsObserver observer;
  // An error reply is declined unread: exchange then returns it as an HttpsReply, and the status
  // check further down turns it into an error.
  observer.accept_body = [](long status, std::optional<std::uint64_t>) { return is_success(status); };
  auto outcome = http.exchange(request, observer);
  if (auto* failed = std::get_if<HttpsFailure>(&outcome)) {
    // A reply head arrived: its status decides first, then the body that broke.
    if (failed->status != 0 && !is_success(failed->status)) return std::unexpected(status_error(failed->status));
    // The status is 0 or a success from here on. After a success the photo may already be stored,
    // so a reply that is too large or cut short leaves the outcome unknown.
    if (failed->kind == HttpsFailureKind::TooLarge) return fail(codes::kUploadOutcomeUnknown, messages::kUploadReplyTooLarge);
    if (failed->status != 0) return fail(codes::kUploadOutcomeUnknown, messages::kUploadReplyIncomplete);
    // Only a failure after the request began to go out may have left the photo with the
    // service; the others say that it has not arrived.
    switch (failed->kind) {
      case HttpsFailureKind::Build: return fail(codes::kUploadRejected, messages::kUploadBodyUnbuildable);
      case HttpsFailureKind::Connect: return fail(codes::kUploadRetryable, messages::kUploadNotConnected);
      case HttpsFailureKind::Certificate: return fail(codes::kUploadRetryable, messages::kUploadCertificateRefused);
      // Timeout and Transfer end here. A Timeout does not say in which phase it struck, so it
      // counts as unknown even while connecting.
      default: return fail(codes::kUploadOutcomeUnknown, messages::kUploadUnconfirmed);
    }
  }
  const auto& reply = std::get<HttpsReply>(outcome);
  if (!is_success(reply.status)) return std::unexpected(status_error(reply.status));
  StrictJsonOptions any_value;
  // The reply is passed on without a fixed shape, so repeated names are tolerated; text that is
  // not JSON still makes the outcome unknown.
  any_value.refuse_duplicate_keys = false;
  auto value = parse_json_strict(reply.body, any_value);
  if (!value) return fail(codes::kUploadOutcomeUnknown, messages::kUploadReplyUnreadable);
  return std::move(*value);
}

Result<Json> upload_invoice_photo(const UploadServices& services, const InvoiceUploadArguments& args) {
  // Comes before the gate so that wrong options do not take the permit.
  auto realtime = TRY(check_realtime_options(args.auto_recognition, args.accepted_price_version));
  auto permit = services.client.upload_gate().try_acquire();
  if (!permit) return fail(codes::kUploadRetryable, messages::kUploadBusy);
  // A fault inside a stage (memory for a 64 MiB photo) ends the upload with that stage's
  // error; the permit and the lease go with the stack.
  std::optional<Result<PreparedUpload>> prepared;
  try {
    prepared = prepare_invoice_upload(services, args, std::move(*permit), std::move(realtime));
  } catch (const std::exception&) {
    return fail(codes::kUploadRejected, messages::kUploadUnreadable);
  }
  auto ready = TRY(std::move(*prepared));
  // The client is held for the whole exchange.
  auto http = services.client.http();
  try {
    return send_invoice_upload(std::move(ready), *http, services.client.limits());
  } catch (const std::exception&) {
    return fail(codes::kUploadOutcomeUnknown, messages::kUploadUnconfirmed);
  }
}

}  // namespace kestrova::upload
