#pragma once
// Business parts that a runtime log record may carry: OCR result, classification, upload.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kestrova::log {

struct TextHighlight {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const TextHighlight&) const = default;
};

struct OcrResult {
  std::string text;
  std::vector<TextHighlight> highlights;
  std::string engine;
  double confidence = 0;
  std::uint64_t characterCount = 0;
  double minChars = 0;
  std::string category;
  std::optional<std::uint64_t> part;
  std::optional<std::uint64_t> parts;
  bool is_valid() const noexcept;
  bool operator==(const OcrResult&) const = default;
};

struct Classification {
  std::string rule;
  std::vector<std::string> conditions;
  std::string category;
  std::optional<std::uint64_t> characterCount;
  std::optional<double> minChars;
  std::optional<double> confidence;
  std::optional<double> confidenceThreshold;
  bool is_valid() const noexcept;
  bool operator==(const Classification&) const = default;
};

struct Upload {
  std::string fileName;
  std::optional<std::string> invoiceNumber;
  bool is_valid() const noexcept;
  bool operator==(const Upload&) const = default;
};

bool is_valid_category(std::string_view text) noexcept;

// Byte offset of a UTF-16 index into a UTF-8 text, or none when the index falls
// inside a surrogate pair, past the end, or behind an ill-formed UTF-8 sequence.
// The text's UTF-16 length is valid and gives the text's byte length.
std::optional<std::size_t> utf16_to_byte_offset(std::string_view text, std::uint64_t index) noexcept;

// Number of UTF-16 code units of a UTF-8 text; an ill-formed byte counts as one (the
// replacement character it is shown as). The checks above refuse ill-formed texts.
std::size_t utf16_length(std::string_view text) noexcept;

// Readers for JSON values (object or array form); null where the part may be absent is the
// caller's concern. They do not validate.
std::optional<OcrResult> read_ocr_result(const Json& value, std::string* error = nullptr);
std::optional<Classification> read_classification(const Json& value, std::string* error = nullptr);
std::optional<Upload> read_upload(const Json& value, std::string* error = nullptr);
std::optional<TextHighlight> read_text_highlight(const Json& value, std::string* error = nullptr);

// The same readers over JSON text; a repeated key is refused.
std::optional<OcrResult> read_ocr_result_text(std::string_view text, std::string* error = nullptr);
std::optional<Classification> read_classification_text(std::string_view text, std::string* error = nullptr);
std::optional<Upload> read_upload_text(std::string_view text, std::string* error = nullptr);
std::optional<TextHighlight> read_text_highlight_text(std::string_view text, std::string* error = nullptr);

}  // namespace kestrova::log
