#include "receipts/work_token.h"

#include <array>

#include "core/text.h"
#include "receipts/sidecar_format.h"

namespace kestrova::receipts {
namespace {

using namespace std::string_view_literals;

constexpr std::array kWorkTokenKeys = {"receiptId"sv, "contentRevision"sv};

WorkToken read_token(RecordReader& reader, const Json& value, const Where& where) {
  WorkToken token;
  if (value.is_array()) {
    if (value.size() != 2) {
      reader.fail(where, "expected a WorkToken array of two elements, found " + std::to_string(value.size()));
      return token;
    }
    token.receiptId = read_text(reader, value[0], Where{&where, {}, 0});
    token.contentRevision = read_count(reader, value[1], Where{&where, {}, 1});
    return token;
  }
  ObjectFields fields(reader, value, where, "WorkToken", kWorkTokenKeys);
  token.receiptId = fields.required("receiptId", read_text);
  token.contentRevision = fields.required("contentRevision", read_count);
  return token;
}

}  // namespace

Json WorkToken::to_json() const {
  Json out = Json::object();
  out["receiptId"] = receiptId;
  out["contentRevision"] = contentRevision;
  return out;
}

bool is_receipt_identifier(std::string_view text) noexcept {
  return !text.empty() && text.size() <= kMaxReceiptIdBytes && !has_non_token_byte(text);
}

bool names_receipt_version(const WorkToken& token) noexcept {
  return is_receipt_identifier(token.receiptId) && token.contentRevision >= 1 &&
         token.contentRevision <= kMaxSafeInteger;
}

std::expected<WorkToken, RecordReadError> read_work_token(const Json& value) {
  RecordReader reader;
  WorkToken token = read_token(reader, value, Where{});
  if (reader.failed()) return std::unexpected(reader.take_error());
  return token;
}

std::expected<WorkToken, RecordReadError> parse_work_token(std::string_view text) {
  return read_document(text, read_token);
}

}  // namespace kestrova::receipts
