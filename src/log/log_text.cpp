#include "log/log_text.h"

#include <charconv>
#include <cmath>

#include "log/event.h"
#include "log/json_text.h"
#include "core/utf8.h"

namespace kestrova::log {
namespace {

// Covers the control characters, DEL, the line and paragraph separators and the bidirectional
// controls, which could break a line or reorder what is shown. All lie below 0x10000, so the four
// hex digits of escape_log_char() are enough.
constexpr bool is_escaped_char(char32_t c) noexcept {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string chars_text(double value, std::chars_format format, std::optional<int> precision) {
  // Fixed notation of the largest double needs 309 digits before the point.
  char buffer[400];
  // Without a precision, to_chars gives the fewest digits that read back as the same double.
  auto result = precision ? std::to_chars(buffer, buffer + sizeof buffer, value, format, *precision)
                          : std::to_chars(buffer, buffer + sizeof buffer, value, format);
  if (result.ec != std::errc()) return "0";
  return std::string(buffer, result.ptr);
}

// -0.0 becomes 0.0, so a non-negative value never prints a minus sign.
double without_negative_zero(double value) { return value + 0.0; }

// Takes a fraction, not a percentage: 0.875 gives "87.50", and the caller adds the sign.
std::string hundredths_percent(double fraction) { return fixed_decimals(fraction * 100.0, 2); }

}  // namespace

std::optional<std::string_view> displayable_identifier(const std::optional<std::string>& text) noexcept {
  if (!text || !is_valid_log_identifier(text)) return std::nullopt;
  // The view borrows the caller's string, which has to outlive it.
  return std::string_view(*text);
}

void escape_log_char(char32_t c, std::string& out) {
  if (!is_escaped_char(c)) {
    append_utf8(c, out);
    return;
  }
  constexpr char kHex[] = "0123456789abcdef";
  char escape[6] = {'\\', 'u', kHex[(c >> 12) & 0xF], kHex[(c >> 8) & 0xF], kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
  out.append(escape, sizeof escape);
}

std::string sanitize_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    Utf8Char ch = decode_utf8(text, pos);
    // Undecodable input shows as U+FFFD instead of reaching the output raw; the loop advances by
    // the decoded length, which therefore must not be 0.
    escape_log_char(ch.valid ? ch.code_point : U'\uFFFD', out);
    pos += ch.length;
  }
  return out;
}

std::string quote_log_text(std::string_view text) {
  // The JSON writer of the log already escapes what sanitising would.
  std::string out;
  out.reserve(128);
  append_json_string(out, text);
  return out;
}

std::string_view category_label(std::string_view category) noexcept {
  if (category == "duplicate") return "重複票據";
  if (category == "suspect") return "存疑圖片";
  if (category == "garbage") return "垃圾圖片";
  if (category == "valid") return "有效發票";
  return "未知";
}

std::vector<std::string> condition_label_list(const std::vector<std::string>& conditions,
                                              const Classification& classification) {
  // Missing values print as 0, so a label may read "0" or "0.00%" where nothing was recorded.
  const std::string count = std::to_string(classification.characterCount.value_or(0));
  const std::string min_chars = shortest_decimal(classification.minChars.value_or(0));
  const std::string confidence = hundredths_percent(classification.confidence.value_or(0)) + "%";
  const std::string threshold = hundredths_percent(classification.confidenceThreshold.value_or(0)) + "%";
  std::vector<std::string> labels;
  labels.reserve(conditions.size());
  for (const std::string& condition : conditions) {
    if (condition == "period_present") {
      labels.emplace_back("有期別");
    } else if (condition == "period_missing") {
      labels.emplace_back("無期別");
    } else if (condition == "invoice_present") {
      labels.emplace_back("有票據號");
    } else if (condition == "invoice_missing") {
      labels.emplace_back("無票據號");
    } else if (condition == "chars_sufficient") {
      // The condition's name alone picks the wording and the comparison sign; the numbers are not
      // compared here. A count of 42 with a minimum of 20 gives "字數達標(42>=20)".
      labels.push_back("字數達標(" + count + ">=" + min_chars + ")");
    } else if (condition == "chars_insufficient") {
      labels.push_back("字數不足(" + count + "<" + min_chars + ")");
    } else if (condition == "confidence_sufficient") {
      labels.push_back("置信度達標(" + confidence + ">=" + threshold + ")");
    } else if (condition == "confidence_low") {
      labels.push_back("置信度過低(" + confidence + "<" + threshold + ")");
    } else {
      // An unknown condition gets an empty label, so that labels and conditions keep the same
      // indexes.
      labels.emplace_back();
    }
  }
  return labels;
}

std::string fixed_decimals(double value, int decimals) {
  return chars_text(without_negative_zero(value), std::chars_format::fixed, decimals);
}

// std::round takes halves away from zero, so 2.5 gives "3", where formatting alone would give "2".
// Rounding -0.4 yields -0.0, which fixed_decimals() then prints as "0".
std::string rounded_whole(double value) { return fixed_decimals(std::round(value), 0); }

std::string shortest_decimal(double value) {
  // Fixed notation without an exponent: 20.0 gives "20" and 0.1 gives "0.1".
  return chars_text(without_negative_zero(value), std::chars_format::fixed, std::nullopt);
}

std::string trimmed_four_decimals(double value) {
  std::string text = fixed_decimals(value, 4);
  while (text.back() == '0') text.pop_back();
  // The loop above stops at the point, so zeros of the whole part survive: "100.0000" becomes
  // "100." and then "100", while "1.5000" becomes "1.5".
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace kestrova::log
