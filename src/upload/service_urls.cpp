/*
 * Builds the request URLs by parsing the base URL, appending encoded path segments to its path and
 * writing the result out as text. The public functions differ only in their segments and in the
 * argument they check. Where both the base URL and another argument are bad, the error reported is
 * the one for the base URL, and the order of the checks keeps it so.
 */
#include "upload/service_urls.h"

#include <initializer_list>

#include "upload/base_url.h"
#include "upload/messages.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::upload {
namespace {

// Declared ahead of its definition because check_batch_no uses it first.
bool is_white_space_only(std::string_view text);

// A base path of "/app/" with the segments "api" and "v1" gives "/app/api/v1"; without cutting the
// trailing slash it would contain "//".
Result<std::string> endpoint(std::string_view base_url, std::initializer_list<std::string_view> segments) {
  auto base = TRY(parse_upload_base_url(base_url));
  std::string path = base.path;
  // One trailing "/" goes; "/" alone becomes the empty prefix.
  if (!path.empty() && path.back() == '/') path.pop_back();
  // Each segment is encoded by itself, so the separators added here stay apart from characters of
  // a batch number.
  for (auto segment : segments) path += "/" + encode_path_segment(segment);
  base.path = path;
  return base.text();
}

Status check_batch_no(std::string_view batch_no) {
  // URL normalisation treats "." and ".." as steps in the path: "batches/../files" would resolve
  // to "files" beside "batches" and reach another endpoint.
  if (is_white_space_only(batch_no) || batch_no == "." || batch_no == "..") {
    return fail(codes::kInvalidArgument, messages::kBatchInvalid);
  }
  return {};
}

// Only the shape is tested, so "2024-13-99" passes while "2024-1-09" fails on its length.
bool is_date(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// Unicode White_Space only; an empty text counts as blank.
bool is_white_space_only(std::string_view text) {
  static constexpr std::string_view kMultiByteSpaces[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  // Strips one white space character from the front per round and stops at the first thing that is
  // not one, so " a" is not blank. Multi-byte spaces are removed whole.
  while (!text.empty()) {
    char c = text.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      text.remove_prefix(1);
      continue;
    }
    bool matched = false;
    for (auto space : kMultiByteSpaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

}  // namespace

Result<std::string> me_url(std::string_view base_url) { return endpoint(base_url, {"api", "v1", "external", "me"}); }

Result<std::string> recognition_options_url(std::string_view base_url) {
  return endpoint(base_url, {"api", "v1", "external", "recognition-options"});
}

Result<std::string> remote_batches_url(std::string_view base_url, const std::optional<std::string>& created_after) {
  auto url = endpoint(base_url, {"api", "v1", "external", "batches"});
  if (!url || !created_after) return url;
  // An empty string is a given date and is refused here; only an absent one means no query. A text
  // that passes holds just digits and dashes, so it is appended without encoding.
  if (!is_date(*created_after)) return fail(codes::kInvalidArgument, messages::kDateInvalid);
  return *url + "?created_after=" + *created_after;
}

Result<std::string> batch_documents_url(std::string_view base_url, std::string_view batch_no) {
  // Parsed here for its error alone, ahead of the batch number check; endpoint parses it again to
  // build the URL.
  TRY(parse_upload_base_url(base_url));
  TRY(check_batch_no(batch_no));
  return endpoint(base_url, {"api", "v1", "external", "batches", batch_no, "document-numbers"});
}

Result<std::string> batch_files_url(std::string_view base_url, std::string_view batch_no) {
  TRY(parse_upload_base_url(base_url));
  TRY(check_batch_no(batch_no));
  return endpoint(base_url, {"api", "v1", "external", "batches", batch_no, "files"});
}

Status validate_upload_base_url(std::string_view base_url) {
  TRY(parse_upload_base_url(base_url));
  return {};
}

}  // namespace kestrova::upload
