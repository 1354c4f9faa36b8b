/*
 * Writes a WorkToken as Json and reads it back from a Json tree or a text; both readers hand the
 * same read_token to the record layer. Reading and range checks are separate steps: a token that
 * reads well may still fail names_receipt_version.
 */
#include "receipts/work_token.h"

#include <array>

#include "core/text.h"
#include "receipts/sidecar_format.h"

namespace kestrova::receipts {
namespace {

using namespace std::string_view_literals;

// The order matters: read_token pairs the first key with read_text and the second with read_count.
constexpr std::array kWorkTokenKeys = {"receiptId"sv, "contentRevision"sv};

WorkToken read_token(RecordReader& reader, const Json& value, const Where& where) {
  auto [receipt_id, revision] =
      read_pair_record(reader, value, where, "WorkToken", kWorkTokenKeys, read_text, read_count);
  return WorkToken{std::move(receipt_id), revision};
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

// A default token fails on both counts: its receiptId is empty and its revision is 0.
bool names_receipt_version(const WorkToken& token) noexcept {
  return is_receipt_identifier(token.receiptId) && token.contentRevision >= 1 &&
         token.contentRevision <= kMaxSafeInteger;
}

std::expected<WorkToken, RecordReadError> read_work_token(const Json& value) {
  return read_tree(value, read_token);
}

std::expected<WorkToken, RecordReadError> parse_work_token(std::string_view text) {
  return read_document(text, read_token);
}

}  // namespace kestrova::receipts
