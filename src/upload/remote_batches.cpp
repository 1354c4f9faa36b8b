/*
 * Puts read-only questions to the service and turns the replies into checked JSON. For the queries
 * with a key, read_remote_batch_response sends the request and returns the text of a success reply
 * or a mapped error; a separate read function then parses that text. Records are rewritten under
 * one set of names from the member tables, so callers see the same shape whichever form the
 * service used. test_upload_base_url stands apart: it sends no key and reports an unreachable
 * service as a result, not as an error.
 */
#include "upload/remote_batches.h"

#include <array>
#include <span>

#include "core/json_strict.h"
#include "log/emit.h"
#include "upload/api_key_header.h"
#include "upload/base_url.h"
#include "upload/invoice_upload.h"
#include "upload/messages.h"
#include "upload/service_urls.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::upload {
namespace {

std::unexpected<CommandError> unavailable(std::string_view message) {
  return fail(codes::kRemoteBatchUnavailable, message);
}

// The code points with Unicode's White_Space property; U+3000, the full-width space, is among
// them, the zero-width space U+200B is not.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// At least one character that is not Unicode white space (the text is valid UTF-8).
bool is_blank(std::string_view text) {
  // Gives true for empty text or white space alone; the first other character ends the loop with
  // false.
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length and the first bits, each following byte six more. For E3 80
    // 80 the code goes 3, 192, 12288, which is U+3000. The bound on i + k keeps a cut-off last
    // character from reading past the end.
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t code = c < 0x80 ? c : c < 0xE0 ? c & 0x1F : c < 0xF0 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!is_white_space(code)) return false;
    i += length;
  }
  return true;
}

// One record member: the JSON names it may carry (its first name is the one written back).
using MemberNames = std::span<const std::string_view>;

constexpr std::array<std::string_view, 2> kBatchNo{"batchNo", "batch_no"};
constexpr std::array<std::string_view, 1> kTitle{"title"};
constexpr std::array<std::string_view, 2> kCreatedAt{"createdAt", "created_at"};
constexpr std::array<std::string_view, 2> kDisplayName{"displayName", "display_name"};
// The order matters: an array record is matched to it by position.
constexpr std::array<MemberNames, 3> kRemoteBatch{MemberNames(kBatchNo), MemberNames(kTitle), MemberNames(kCreatedAt)};
constexpr std::array<MemberNames, 1> kMeProfile{MemberNames(kDisplayName)};

bool names_member(std::span<const MemberNames> members, std::string_view key) {
  for (auto names : members) {
    for (auto name : names) {
      if (name == key) return true;
    }
  }
  return false;
}

// The reply as one JSON value; a repeated member name of a record (at `record_depth`) is refused.
std::optional<Json> parse_reply(std::string_view body, std::span<const MemberNames> members, std::size_t record_depth) {
  StrictJsonOptions options;
  // Repeats are tolerated in members that are not read; the hook below refuses them for the
  // record's own names, where it would be unclear which value counts. Depth 1 is a single
  // top-level record, depth 2 a record inside a list.
  options.refuse_duplicate_keys = false;
  if (!members.empty()) {
    options.refuse_repeated_key = [&](std::size_t depth, std::string_view key) {
      return depth == record_depth && names_member(members, key);
    };
  }
  auto parsed = parse_json_strict(body, options);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A record as an object with each member once (under one of its names) or as an array of
// exactly its member values; every member a string. None when unreadable.
std::optional<Json> read_record(const Json& value, std::span<const MemberNames> members) {
  Json out = Json::object();
  // Array form, matched by position: ["B1", "May", "x"] becomes batchNo B1, title May, createdAt
  // x. A missing or extra value refuses the record.
  if (value.is_array()) {
    if (value.size() != members.size()) return std::nullopt;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (!value[i].is_string()) return std::nullopt;
      out[std::string(members[i][0])] = value[i];
    }
    return out;
  }
  if (!value.is_object()) return std::nullopt;
  for (auto names : members) {
    const Json* found = nullptr;
    for (auto name : names) {
      auto it = value.find(std::string(name));
      if (it == value.end()) continue;
      if (found != nullptr) return std::nullopt;  // given under both names
      found = &*it;
    }
    // A missing member and one that is null or a number are refused alike. Members outside the
    // table are not copied.
    if (found == nullptr || !found->is_string()) return std::nullopt;
    out[std::string(names[0])] = *found;
  }
  return out;
}

HttpsRequest query_request(const std::string& url, std::chrono::milliseconds total,
                           std::optional<std::chrono::milliseconds> head) {
  HttpsRequest request;
  request.url = url;
  request.total_limit = total;
  request.head_limit = head;
  request.max_body = kMaxReplyBytes;
  return request;
}

void log_remote_query() { log::emit_event(log::Event("http", "start").with_stage("remote_query")); }

}  // namespace

Result<std::string> read_remote_batch_response(const UploadClient& client, const std::string& url, const SecretBuffer& key) {
  auto header = TRY(upload_api_key_header(key));
  HttpsRequest request = query_request(url, client.limits().total, client.limits().query_head);
  request.headers.push_back({"accept", "application/json"});
  request.headers.push_back(std::move(header));

  HttpsObserver observer;
  observer.accept_body = [](long status, std::optional<std::uint64_t>) { return status >= 200 && status <= 299; };
  auto outcome = client.http()->exchange(request, observer);
  long status = 0;
  // The status comes from either outcome, so one set of checks below serves both a reply and a
  // failure whose head had arrived. 0 means that no head came, and the kind of failure picks the
  // message.
  if (auto* failed = std::get_if<HttpsFailure>(&outcome)) {
    status = failed->status;
    if (status == 0) {
      if (failed->kind == HttpsFailureKind::Timeout) return unavailable(messages::kQueryTimeout);
      if (failed->kind == HttpsFailureKind::Connect || failed->kind == HttpsFailureKind::Certificate) {
        return unavailable(messages::kQueryConnect);
      }
      return unavailable(messages::kQueryNetwork);
    }
  } else {
    status = std::get<HttpsReply>(outcome).status;
  }
  if (status == 401) return fail(codes::kRemoteBatchUnauthorized, messages::kKeyRefused);
  if (status < 200 || status > 299) {
    return unavailable(std::string(messages::kServerStatusPrefix) + std::to_string(status));
  }
  // The status is a success by now, so a failure here is a body that was too large or did not
  // arrive whole.
  if (auto* failed = std::get_if<HttpsFailure>(&outcome)) {
    if (failed->kind == HttpsFailureKind::TooLarge) return unavailable(messages::kQueryReplyTooLarge);
    return unavailable(messages::kQueryReplyUnreadable);
  }
  return std::move(std::get<HttpsReply>(outcome).body);
}

// Gives query errors the codes of the profile command: a refused key has its own, the rest share
// one and keep their message, such as the timeout text.
CommandError map_me_error(const CommandError& error) {
  if (error.code == codes::kRemoteBatchUnauthorized) return CommandError(codes::kMeUnauthorized, messages::kKeyRefused);
  return CommandError(codes::kMeUnavailable, error.message);
}

Result<Json> read_me_profile(std::string_view body) {
  auto value = parse_reply(body, kMeProfile, 1);
  std::optional<Json> profile;
  if (value) profile = read_record(*value, kMeProfile);
  // read_record has ensured a string, which get_ref relies on.
  if (!profile || is_blank((*profile)["displayName"].get_ref<const std::string&>())) {
    return fail(codes::kMeUnavailable, messages::kProfileInvalid);
  }
  return std::move(*profile);
}

Result<Json> read_remote_batches(std::string_view body) {
  auto value = parse_reply(body, kRemoteBatch, 2);
  if (!value || !value->is_array()) return unavailable(messages::kBatchListInvalid);
  Json batches = Json::array();
  for (const auto& element : *value) {
    auto batch = read_record(element, kRemoteBatch);
    // One unreadable record refuses the whole list. The batch number must have content; title and
    // createdAt may be empty strings.
    if (!batch || is_blank((*batch)["batchNo"].get_ref<const std::string&>())) {
      return unavailable(messages::kBatchListInvalid);
    }
    batches.push_back(std::move(*batch));
  }
  return batches;
}

Result<Json> read_batch_documents(std::string_view body) {
  auto value = parse_reply(body, {}, 0);
  if (!value || !value->is_array()) return unavailable(messages::kDocumentListInvalid);
  // An empty list passes, and a good one is returned unchanged.
  for (const auto& element : *value) {
    if (!element.is_string() || is_blank(element.get_ref<const std::string&>())) {
      return unavailable(messages::kDocumentListInvalid);
    }
  }
  return std::move(*value);
}

Result<Json> read_recognition_options(std::string_view body) {
  // Any JSON value passes; its shape is not checked here. The failure carries an upload code,
  // unlike the other readers.
  auto value = parse_reply(body, {}, 0);
  if (!value) return fail(codes::kUploadRejected, messages::kRecognitionOptionsInvalid);
  return std::move(*value);
}

Result<Json> fetch_me(const UploadClient& client, std::string_view base_url, SecretBuffer key) {
  auto url = TRY(me_url(base_url));
  log_remote_query();
  // map_error sits inside TRY so that the query's codes are translated before the early return; an
  // error from me_url is passed on as it is.
  auto body = TRY(map_error(read_remote_batch_response(client, url, key), map_me_error));
  return read_me_profile(body);
}

Result<Json> list_remote_batches(const UploadClient& client, std::string_view base_url,
                                 const std::optional<std::string>& created_after, SecretBuffer key) {
  auto url = TRY(remote_batches_url(base_url, created_after));
  log_remote_query();
  auto body = TRY(read_remote_batch_response(client, url, key));
  return read_remote_batches(body);
}

Result<Json> list_remote_batch_documents(const UploadClient& client, std::string_view base_url,
                                         std::string_view batch_no, SecretBuffer key) {
  auto url = TRY(batch_documents_url(base_url, batch_no));
  log_remote_query();
  auto body = TRY(read_remote_batch_response(client, url, key));
  return read_batch_documents(body);
}

Result<Json> get_recognition_options(const UploadClient& client, const std::string& url, SecretBuffer key) {
  auto body = TRY(read_remote_batch_response(client, url, key));
  return read_recognition_options(body);
}

Result<Json> test_upload_base_url(const UploadClient& client, std::string_view base_url) {
  // A base URL that cannot be parsed is the error case here; a refused or timed-out connection is
  // a normal result with reachable false.
  auto base = TRY(parse_upload_base_url(base_url));
  HttpsRequest request = query_request(base.text(), client.limits().total, client.limits().probe_head);
  request.method = "HEAD";
  request.headers.push_back({"cache-control", "no-store"});
  auto outcome = client.http()->exchange(request);
  Json result = Json::object();
  long status = 0;
  if (auto* failed = std::get_if<HttpsFailure>(&outcome)) {
    status = failed->status;
    if (status == 0) {
      result["reachable"] = false;
      result["reason"] = failed->kind == HttpsFailureKind::Timeout ? "timeout" : "network";
      return result;
    }
  } else {
    status = std::get<HttpsReply>(outcome).status;
  }
  // Other statuses show that something answered: 404 gives reachable true with httpStatus 404. 502
  // is a gateway's word that it got no valid answer from the service behind it.
  if (status == 502) {
    result["reachable"] = false;
    result["reason"] = "http-502";
    return result;
  }
  result["reachable"] = true;
  result["httpStatus"] = status;
  return result;
}

}  // namespace kestrova::upload
