#pragma once
// WorkToken: the identity of one content revision of one receipt.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/record_reader.h"

namespace kestrova::receipts {

inline constexpr std::size_t kMaxReceiptIdBytes = 160;

struct WorkToken {
  std::string receiptId;
  std::uint64_t contentRevision = 0;

  bool operator==(const WorkToken&) const = default;

  // {"receiptId": ..., "contentRevision": ...} in that order; dump() gives the compact form.
  Json to_json() const;
};

// True for 1 to 160 bytes of ASCII letters, digits, "_" and "-".
bool is_receipt_identifier(std::string_view text) noexcept;

// True when the token names a receipt version: an identifier as above and a revision in
// 1..2^53-1. Reading a token does not check this; the commands that take a token do.
bool names_receipt_version(const WorkToken& token) noexcept;

// Reads a token from an object with exactly the keys receiptId and contentRevision, or from an
// array of exactly two elements (the identifier, then the revision). The revision must be an
// unsigned JSON integer literal; in a tree built in code, write it as an unsigned value.
// Every failure is a Data failure. A tree cannot show a repeated key: whoever parsed the text
// refuses that (parse_json_strict does); parse_work_token does it for a text.
std::expected<WorkToken, RecordReadError> read_work_token(const Json& value);

// The same reading from a JSON text, refusing repeated keys as well.
std::expected<WorkToken, RecordReadError> parse_work_token(std::string_view text);

}  // namespace kestrova::receipts
