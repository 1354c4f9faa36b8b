/*
 * Checks the text that append_json_string and append_json_number add to a string. Tables fix the
 * exact spelling of chosen values, while a sweep and random rounds hand the output to
 * parse_json_strict to show that it is valid JSON. In the sweep the parsed string must equal the
 * input, and random doubles must come back through strtod with the same bits. json_quoted and
 * number_text start from an empty string, so they return just the appended text.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_strict.h"
#include "log/json_text.h"

namespace kestrova::log {
namespace {

std::string json_quoted(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

std::string number_text(double value) {
  std::string out;
  append_json_number(out, value);
  return out;
}

// UTF-8 of one code point (no checks; test input only).
std::string utf8(char32_t c) {
  std::string out;
  // The lead byte tells the length and each later byte carries six bits: U+00E9 gives 0xC0 | 3 =
  // 0xC3, then 0x80 | 0x29 = 0xA9. A surrogate would be encoded like any other three-byte value,
  // so callers that need well-formed text must skip those.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(JsonString, EscapesTable) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Neighbours mark where escaping starts and stops: U+2027 stays, U+2028 to U+202E are escaped,
  // U+202F stays. The explicit length 4 keeps the leading zero byte, which would otherwise end the
  // string, and "b" is a literal of its own because \xFF would take it as another hex digit.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x7f", R"("\u007f")"},
      {utf8(0x80) + utf8(0x85) + utf8(0x9B) + utf8(0x9F), R"("\u0080\u0085\u009b\u009f")"},
      {utf8(0xA0) + utf8(0xE9), "\"" + utf8(0xA0) + utf8(0xE9) + "\""},
      {utf8(0x2027), "\"" + utf8(0x2027) + "\""},
      {utf8(0x2028) + utf8(0x2029) + utf8(0x202A) + utf8(0x202E), R"("\u2028\u2029\u202a\u202e")"},
      {utf8(0x202F) + utf8(0x2065), "\"" + utf8(0x202F) + utf8(0x2065) + "\""},
      {utf8(0x2066) + utf8(0x2069), R"("\u2066\u2069")"},
      {utf8(0x206A), "\"" + utf8(0x206A) + "\""},
      {"檢單匣 " + utf8(0x1F600), "\"檢單匣 " + utf8(0x1F600) + "\""},
      // Ill-formed UTF-8: each byte that cannot start a character becomes U+FFFD.
      {"a\xFF"
       "b",
       "\"a" + kReplacement + "b\""},
      {"\xC0\xAF", "\"" + kReplacement + kReplacement + "\""},                                        // overlong "/"
      {"\xED\xA0\x80", "\"" + kReplacement + kReplacement + kReplacement + "\""},                     // surrogate
      {"\xF4\x90\x80\x80", "\"" + kReplacement + kReplacement + kReplacement + kReplacement + "\""},  // > U+10FFFF
      {"\xE2\x80", "\"" + kReplacement + kReplacement + "\""},        // cut short at the end
      {"\xE2\x80\"", "\"" + kReplacement + kReplacement + "\\\"\""},  // cut short before a quote
  };
  for (const auto& c : cases) EXPECT_EQ(json_quoted(c.input), c.expected) << c.input;
}

TEST(JsonString, AppendsAfterExistingText) {
  std::string out = "x:";
  append_json_string(out, "y");
  EXPECT_EQ(out, "x:\"y\"");
}

// Quote and backslash are left out although they need escaping too: their bytes still occur in the
// escaped output, so a search for them would hit.
bool must_be_escaped(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Every scalar value: the output is valid JSON that reads back as the input, and no
// character that a terminal acts on is left unescaped.
TEST(JsonString, EveryScalarValueRoundTripsAndStaysInert) {
  for (char32_t block = 0; block < 0x110000; block += 0x1000) {
    std::string input;
    for (char32_t c = block; c < block + 0x1000; ++c) {
      // Surrogates are not scalar values; their bytes would come back as U+FFFD and break the
      // comparison with the input.
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      input += utf8(c);
    }
    std::string out = json_quoted(input);
    auto parsed = parse_json_strict(out);
    ASSERT_TRUE(parsed.has_value()) << "block " << std::hex << static_cast<unsigned>(block);
    ASSERT_EQ(parsed->get<std::string>(), input) << "block " << std::hex << static_cast<unsigned>(block);
    for (char32_t c = block; c < block + 0x1000; ++c) {
      if (must_be_escaped(c) && !(c >= 0xD800 && c <= 0xDFFF)) {
        // The parse above showed that c was kept, so its absence here means it was written as an
        // escape.
        ASSERT_EQ(out.find(utf8(c)), std::string::npos) << "U+" << std::hex << static_cast<unsigned>(c);
      }
    }
  }
}

TEST(JsonString, IllFormedInputStillGivesValidJson) {
  std::mt19937_64 random(20240611);
  for (int round = 0; round < 2000; ++round) {
    std::string input(1 + random() % 24, '\0');
    for (char& c : input) c = static_cast<char>(random());
    std::string out = json_quoted(input);
    ASSERT_TRUE(parse_json_strict(out).has_value()) << out;
  }
}

TEST(JsonNumber, DoubleForms) {
  struct Case {
    double value;
    std::string expected;
  };
  // Whole numbers keep a ".0", so 250.0 is not written as an integer. The exponent form starts at
  // 1e16 and at 1e-6, with no plus sign or padding; 0.00001 is still written out. Infinities and
  // NaN become null, since JSON has no number for them.
  const std::vector<Case> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {250.0, "250.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {12.5, "12.5"},
      {-3.25, "-3.25"},
      {123.456, "123.456"},
      {1e6, "1000000.0"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.expected) << c.expected;
}

TEST(JsonNumber, DoublesReadBackBitForBit) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 200000; ++round) {
    double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    std::string text = number_text(value);
    double back = std::strtod(text.c_str(), nullptr);
    // Bits are compared because == would accept 0.0 for -0.0.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
    auto parsed = parse_json_strict(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    ASSERT_TRUE(parsed->is_number_float()) << text;  // never mistaken for an integer
  }
}

TEST(JsonNumber, UnsignedIntegers) {
  std::string out;
  append_json_number(out, std::uint64_t{0});
  out += ',';
  // This value is above 2^53, so a detour through double would round it up to
  // 18446744073709551616.
  append_json_number(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, "0,18446744073709551615");
}

}  // namespace
}  // namespace kestrova::log
