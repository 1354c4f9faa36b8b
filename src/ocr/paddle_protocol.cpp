/*
 * Writes request lines for the worker, cuts its output into lines and checks the handshake and the
 * replies. A line is checked in layers: strict JSON, the record's shape, the type of each member,
 * then the values. A mismatch at any layer gives the same invalid-reply error, and only a
 * well-formed report that the engine is unavailable gets its own message. WorkerLineReader keeps
 * bytes left over from one line for the next, so a single reader has to serve a stream for as long
 * as it is read.
 */
#include "ocr/paddle_protocol.h"

#include <array>
#include <cmath>
#include <map>
#include <optional>

#include "core/base64.h"
#include "core/json_strict.h"
#include "ocr/ocr_errors.h"
#include "ocr/ocr_process.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::ocr {
namespace {

using namespace std::string_view_literals;

// The order matters, because the array form is matched by position: [1, "ready", provider, null]
// is a full handshake.
constexpr std::array kReadyFields = {"version"sv, "type"sv, "provider"sv, "error"sv};
constexpr std::array kResponseFields = {"version"sv, "type"sv,       "requestId"sv,  "provider"sv,
                                        "token"sv,   "text"sv,       "confidence"sv, "error"sv};

// The members of a record by name, from its object form (only known names) or its array form
// (every value, in order). `error` alone may be absent or null. None for any other shape.
template <std::size_t N>
std::optional<std::map<std::string_view, const Json*>> record_members(const Json& value,
                                                                      const std::array<std::string_view, N>& fields) {
  // The map holds pointers into `value`, so the parsed tree must outlive it.
  std::map<std::string_view, const Json*> members;
  if (value.is_array()) {
    // The array form has no optional places: a missing error has to be written as null, and a
    // handshake of three values is refused.
    if (value.size() != N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) members[fields[i]] = &value[i];
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto known = std::find(fields.begin(), fields.end(), std::string_view(it.key()));
      if (known == fields.end()) return std::nullopt;
      // The key stored is the view from the constant field list, not the one into the JSON text.
      members[*known] = &it.value();
    }
  } else {
    return std::nullopt;
  }
  // Once this loop has passed, each member except `error` is present and not null, which is why
  // the parsers can use at() without looking first.
  for (std::string_view field : fields) {
    auto found = members.find(field);
    bool present = found != members.end() && !found->second->is_null();
    if (field == "error") {
      if (present && !found->second->is_string()) return std::nullopt;
    } else if (!present) {
      return std::nullopt;
    }
  }
  return members;
}

std::optional<std::uint64_t> byte_version(const Json& value) {
  auto version = unsigned_integer(value);
  if (!version || *version > 255) return std::nullopt;
  return version;
}

// Points into the tree instead of copying; null marks a value that is not a string.
const std::string* text_of(const Json* value) { return value->is_string() ? &value->get_ref<const std::string&>() : nullptr; }

// The `error` member: none when absent or null.
std::optional<std::string> error_of(const std::map<std::string_view, const Json*>& members) {
  auto found = members.find("error");
  if (found == members.end() || found->second->is_null()) return std::nullopt;
  // record_members has already refused an error that is not a string, so this conversion cannot
  // meet another type.
  return found->second->get<std::string>();
}

std::optional<Json> read_line_json(std::string_view line) {
  auto tree = parse_json_strict(line);
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

}  // namespace

Result<std::string> encode_paddle_request(const OcrRequest& request, std::string_view image) {
  TRY(validate_ocr_request(request));
  if (request.provider != kPaddleProvider || image.empty() || image.size() > kMaxImageBytes) {
    return fail(codes::kInvalidArgument, "文字辨識影像或引擎無效");
  }
  // Written by hand so the image's Base64 is not copied through a JSON tree.
  std::string line = R"({"image_base64":")";
  // Base64 gives 4 characters for each started group of 3 bytes: a 10-byte image needs (10 + 2) /
  // 3 * 4 = 16. The 256 covers the other members, and longer ids merely make the string grow.
  line.reserve(line.size() + (image.size() + 2) / 3 * 4 + 256);
  line += base64_encode(image);
  // dump() adds the quotes and escapes line feeds, so a string value cannot break the one-line
  // framing.
  line += R"(","provider":)" + Json(request.provider).dump();
  line += R"(,"requestId":)" + Json(request.requestId).dump();
  line += R"(,"token":{"contentRevision":)" + std::to_string(request.token.contentRevision);
  line += R"(,"receiptId":)" + Json(request.token.receiptId).dump();
  line += R"(},"type":"recognize","version":1})";
  line += '\n';
  return line;
}

Result<std::string> WorkerLineReader::read_line(Deadline deadline, const CancelCell& cancel) {
  std::string line;
  std::string chunk;
  for (;;) {
    // Reads only when nothing is buffered, so two lines that arrive together are served without a
    // second wait. A failure drops the part of the line gathered so far, so the stream cannot be
    // resumed afterwards.
    if (buffered_.empty()) {
      JobIo read = read_some_within_job(fd_, chunk, kBufferBytes, deadline, cancel);
      if (read != JobIo::Done) return std::unexpected(job_io_error(read, messages::kEngineUnusable));
      // An empty chunk is the end of the output, and a partial line before it is a failure, not a
      // last line.
      if (chunk.empty()) return std::unexpected(ocr_unavailable(messages::kEngineUnusable));
      buffered_ = std::move(chunk);
    }
    std::size_t feed = buffered_.find('\n');
    // With "ab\ncd" buffered, take is 3: "ab\n" is returned and "cd" stays for the next call.
    // Without a line feed the whole buffer moves into the line.
    std::size_t take = feed == std::string::npos ? buffered_.size() : feed + 1;
    // Checked before appending, so an endless line cannot grow past the limit.
    if (line.size() + take > kMaxWorkerLineBytes) return std::unexpected(ocr_invalid_reply());
    line.append(buffered_, 0, take);
    buffered_.erase(0, take);
    if (feed != std::string::npos) return line;
  }
}

Status parse_ready_line(std::string_view line) {
  if (line.size() > kMaxWorkerLineBytes) return std::unexpected(ocr_invalid_reply());
  auto tree = read_line_json(line);
  if (!tree) return std::unexpected(ocr_invalid_reply());
  auto members = record_members(*tree, kReadyFields);
  if (!members) return std::unexpected(ocr_invalid_reply());
  auto version = byte_version(*members->at("version"));
  const std::string* type = text_of(members->at("type"));
  const std::string* provider = text_of(members->at("provider"));
  if (!version || !type || !provider) return std::unexpected(ocr_invalid_reply());
  auto error = error_of(*members);
  // The version and provider must match before the error report below is believed.
  bool ours = *version == 1 && *provider == kPaddleProvider;
  if (ours && *type == "error" && error == codes::kOcrUnavailable) {
    return std::unexpected(ocr_unavailable(messages::kEngineReportedUnavailable));
  }
  // A "ready" that also carries an error is refused, as is an error with another code.
  if (ours && *type == "ready" && !error) return {};
  return std::unexpected(ocr_invalid_reply());
}

Result<Json> parse_response_line(std::string_view line, const OcrRequest& request) {
  if (line.size() > kMaxWorkerLineBytes) return std::unexpected(ocr_invalid_reply());
  auto tree = read_line_json(line);
  if (!tree) return std::unexpected(ocr_invalid_reply());
  auto members = record_members(*tree, kResponseFields);
  if (!members) return std::unexpected(ocr_invalid_reply());
  auto version = byte_version(*members->at("version"));
  const std::string* type = text_of(members->at("type"));
  const std::string* request_id = text_of(members->at("requestId"));
  const std::string* provider = text_of(members->at("provider"));
  auto token = receipts::read_work_token(*members->at("token"));
  const std::string* text = text_of(members->at("text"));
  const Json* confidence = members->at("confidence");
  if (!version || !type || !request_id || !provider || !token || !text || !confidence->is_number()) {
    return std::unexpected(ocr_invalid_reply());
  }
  double score = confidence->get<double>();
  // The echoed id and token tie the reply to this request, so one meant for another job is refused
  // even if well formed. Scores of exactly 0 and 1 are accepted.
  bool rules_hold = *version == 1 && *type == "result" && *request_id == request.requestId &&
                    *provider == request.provider && *token == request.token && std::isfinite(score) &&
                    score >= 0.0 && score <= 1.0;
  if (!rules_hold) return std::unexpected(ocr_invalid_reply());
  // Looked at only after the rules hold, so a reply that reports an error must still be of type
  // "result" with matching id and token. Any text sent beside an error is dropped.
  auto error = error_of(*members);
  if (!error) return build_recognition_result(*text, score);
  if (*error == codes::kOcrUnavailable) return std::unexpected(ocr_unavailable(messages::kEngineReportedUnavailable));
  return std::unexpected(ocr_invalid_reply());
}

}  // namespace kestrova::ocr
