/*
 * Appends JSON strings and numbers to a caller's buffer without clearing it. Strings are copied in
 * runs of plain ASCII, and the bytes that stop a run are escaped, replaced or copied as a whole
 * UTF-8 character. Doubles are split into digits and exponent, then laid out anew as fixed or
 * exponent notation.
 */
#include "log/json_text.h"

#include <charconv>
#include <cmath>

#include "core/utf8.h"

namespace kestrova::log {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes four hex digits, so it suits code points up to U+FFFF; the highest one passed here is
// U+2069, and no surrogate pairs are needed.
void append_unicode_escape(std::string& out, char32_t code_point) {
  char escape[6] = {'\\',
                    'u',
                    kHexDigits[(code_point >> 12) & 0xF],
                    kHexDigits[(code_point >> 8) & 0xF],
                    kHexDigits[(code_point >> 4) & 0xF],
                    kHexDigits[code_point & 0xF]};
  out.append(escape, sizeof escape);
}

// Characters that may move a terminal's cursor, switch its modes or reorder what it shows.
constexpr bool is_escaped_above_ascii(char32_t c) noexcept {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Stops at every byte from 0x7F up, as bytes above ASCII must be decoded before it is known
// whether they can be copied.
constexpr bool needs_attention(unsigned char c) noexcept { return c < 0x20 || c == '"' || c == '\\' || c >= 0x7F; }

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t run = pos;
    while (run < s.size() && !needs_attention(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + pos, run - pos);
    pos = run;
    if (pos == s.size()) break;

    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          append_unicode_escape(out, c);
          break;  // other controls and DEL
      }
      ++pos;
      continue;
    }
    Utf8Char ch = decode_utf8(s, pos);
    if (!ch.valid) {
      // The UTF-8 bytes of U+FFFD.
      out += "\xEF\xBF\xBD";
    } else if (is_escaped_above_ascii(ch.code_point)) {
      append_unicode_escape(out, ch.code_point);
    } else {
      out.append(s.data() + pos, ch.length);
    }
    // Also steps over ill-formed input; the loop relies on a length of at least 1 to make
    // progress.
    pos += ch.length;
  }
  out.push_back('"');
}

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    // JSON has no literal for infinity or NaN.
    out += "null";
    return;
  }
  // The shortest round-trip digits come from to_chars in scientific form:
  // [-]d[.ddd]e(+|-)xx. They are then laid out as fixed or exponent notation.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;  // 32 bytes always hold a double in scientific form
  const char* p = buffer;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // The shortest round-trip form of a double has at most 17 digits.
  char digits[20];
  int length = 0;
  while (*p != 'e') {
    if (*p != '.') digits[length++] = *p;
    ++p;
  }
  ++p;  // 'e'
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a plus is skipped.
  std::from_chars(*p == '+' ? p + 1 : p, end, exponent);

  // value = digits x 10^(point - length); `point` is where the decimal point falls.
  const int point = exponent + 1;
  // 250 arrives as "2.5e+02": digits "25", length 2, point 3, so one zero is added, giving
  // "250.0". Zero has digit "0" and point 1 and becomes "0.0".
  if (point >= length && point <= 16) {
    out.append(digits, length);
    out.append(point - length, '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, point);
    out.push_back('.');
    out.append(digits + point, length - point);
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(-point, '0');
    out.append(digits, length);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, length - 1);
    }
    out.push_back('e');
    char exp_text[8];
    // Printing the exponent anew drops the plus sign and zero padding: "1.5e-07" becomes "1.5e-7"
    // and "1e+16" becomes "1e16".
    auto exp_end = std::to_chars(exp_text, exp_text + sizeof exp_text, point - 1).ptr;
    out.append(exp_text, exp_end);
  }
}

void append_json_number(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

}  // namespace kestrova::log
