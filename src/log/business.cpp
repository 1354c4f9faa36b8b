/*
 * Checks the values of log records against fixed word lists, size caps and rules between fields;
 * each is_valid stops at the first rule broken and changes nothing. Text limits and highlight
 * positions count UTF-16 units while the strings hold UTF-8, so the offset helper maps a position
 * to a byte and thereby also proves that it falls on a character boundary.
 */
#include "log/business.h"

#include <array>

#include "core/text.h"
#include "log/checks.h"
#include "core/utf8.h"

namespace kestrova::log {
namespace {

using checks::is_non_negative_finite;
using checks::is_unit_interval;
using checks::is_word;

constexpr std::size_t kMaxOcrTextUnits = 1200;
constexpr std::size_t kMaxHighlights = 2;
constexpr std::size_t kMaxEngineBytes = 96;
constexpr std::size_t kMaxConditions = 8;
constexpr std::size_t kMaxFileNameUnits = 1024;

constexpr std::array<std::string_view, 4> kCategoryWords = {"valid", "duplicate", "suspect", "garbage"};

// "invoice_doubtful": the engine doubted a letter or digit of the invoice number.
constexpr std::array<std::string_view, 6> kRuleWords = {"period_found",        "invoice_short",       "invoice_and_chars",
                                                        "no_invoice_evidence", "chars_and_confidence", "invoice_doubtful"};

constexpr std::array<std::string_view, 9> kClassificationConditions = {
    "invoice_doubtful", "invoice_present",  "invoice_missing",    "period_present",        "period_missing",
    "chars_sufficient", "chars_insufficient", "confidence_sufficient", "confidence_low"};

bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Two ASCII letters and eight digits, with or without a hyphen between them: "AB12345678" has 10
// bytes, "AB-12345678" has 11.
bool is_valid_invoice_number(std::string_view text) noexcept {
  if (text.size() == 11) {
    if (text[2] != '-') return false;
  } else if (text.size() != 10) {
    return false;
  }
  if (!is_ascii_letter(text[0]) || !is_ascii_letter(text[1])) return false;
  // Counting the eight digits from the end skips the hyphen of the longer form, so one loop serves
  // both.
  for (char c : text.substr(text.size() - 8)) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

}  // namespace

std::size_t utf16_length(std::string_view text) noexcept {
  // An ill-formed byte counts as the one replacement character it is shown as.
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    Utf8Char c = decode_utf8(text, pos);
    // Code points from 0x10000 up need a surrogate pair: U+1F600 is four bytes here but two units.
    units += c.valid && c.code_point >= 0x10000 ? 2 : 1;
    pos += c.length;
  }
  return units;
}

// Walks from the start, counting units and bytes together. For "a", U+1F600, "b", index 1 gives
// byte 1 and index 3 gives byte 5, while index 2 splits the pair and gives nothing. An ill-formed
// byte before the index also gives nothing.
std::optional<std::size_t> utf16_to_byte_offset(std::string_view text, std::uint64_t index) noexcept {
  std::uint64_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (units == index) return pos;
    Utf8Char c = decode_utf8(text, pos);
    if (!c.valid) return std::nullopt;
    units += c.code_point >= 0x10000 ? 2 : 1;
    pos += c.length;
    if (units > index) return std::nullopt;  // inside a surrogate pair
  }
  // The end of the text is a legal position, so a highlight may reach the last character; anything
  // beyond it is refused.
  if (units == index) return text.size();
  return std::nullopt;
}

bool is_valid_category(std::string_view text) noexcept { return is_word(text, kCategoryWords); }

bool OcrResult::is_valid() const noexcept {
  std::optional<std::size_t> units = utf16_length_if_well_formed(text);
  if (!units || *units > kMaxOcrTextUnits) return false;
  if (highlights.size() > kMaxHighlights) return false;
  for (std::size_t i = 0; i < highlights.size(); ++i) {
    const TextHighlight& h = highlights[i];
    if (h.start >= h.end) return false;
    // Highlights must be in order without overlap, though they may touch: after 0 to 4, a start of
    // 4 passes and 3 fails.
    if (i > 0 && h.start < highlights[i - 1].end) return false;
    if (!utf16_to_byte_offset(text, h.start) || !utf16_to_byte_offset(text, h.end)) return false;
  }
  if (engine.empty() || engine.size() > kMaxEngineBytes || has_non_identifier_byte(engine)) return false;
  if (!is_unit_interval(confidence)) return false;
  if (!is_non_negative_finite(minChars)) return false;
  if (!is_valid_category(category)) return false;
  // Parts count from 1: 3 of 3 passes, 0 of 3 and 4 of 3 fail. A total without a part is refused
  // too.
  if (part) return *part != 0 && parts && *part <= *parts;
  return !parts;
}

bool Classification::is_valid() const noexcept {
  if (!is_valid_category(category)) return false;
  if (!is_word(rule, kRuleWords)) return false;
  if (conditions.empty() || conditions.size() > kMaxConditions) return false;
  for (const std::string& condition : conditions) {
    if (!is_word(condition, kClassificationConditions)) return false;
  }
  if (minChars && !is_non_negative_finite(*minChars)) return false;
  if (confidence && !is_unit_interval(*confidence)) return false;
  if (confidenceThreshold && !is_unit_interval(*confidenceThreshold)) return false;
  // Each measured value and its limit come together or not at all; only their presence is
  // compared, so a confidence below its threshold is still valid.
  return characterCount.has_value() == minChars.has_value() &&
         confidence.has_value() == confidenceThreshold.has_value();
}

bool Upload::is_valid() const noexcept {
  std::optional<std::size_t> units = utf16_length_if_well_formed(fileName);
  if (!units || *units == 0 || *units > kMaxFileNameUnits) return false;
  // In well-formed UTF-8 these bytes occur only as the characters themselves.
  if (fileName.find_first_of("/\\") != std::string::npos) return false;
  return !invoiceNumber || is_valid_invoice_number(*invoiceNumber);
}

}  // namespace kestrova::log
