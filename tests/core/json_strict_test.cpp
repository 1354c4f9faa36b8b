/*
 * Pins how JSON text is checked, read into a tree and written back. Literal texts go through
 * is_well_formed_json and parse_json_strict, which yield a verdict, a tree or a JsonFailure kind,
 * and json_text turns trees back into text. Byte values tie the two directions together: the
 * writer gives them as a one-key "$bytes" object holding base64, and the reader turns such an
 * object into bytes only where the tagged_bytes_at predicate accepts its path of keys. Two of the
 * tests read the same texts with and without that predicate to show that the option alone makes
 * the difference.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_strict.h"
#include "core/json_writer.h"

namespace kestrova {
namespace {

TEST(JsonWellFormed, TableOfTexts) {
  struct Case {
    std::string text;
    bool well_formed;
  };
  // No depth limit applies here: 5000 nested arrays pass, and fail only when one closing bracket
  // is missing. Also refused are a byte order mark, a second value, a comment, ill-formed UTF-8
  // inside a string and 1e400, which is beyond the range of a double.
  const std::vector<Case> cases = {
      {"{}", true},
      {" [1, 2.0, -0, \"x\"] \n", true},
      {R"({"a":1,"a":2})", true},  // repeated keys are a rule of the strict reader, not of JSON
      {std::string(5000, '[') + std::string(5000, ']'), true},
      {"", false},
      {"\xEF\xBB\xBF{}", false},
      {"{} x", false},
      {"{}{}", false},
      {R"({"a":1)", false},
      {"1e400", false},
      {"\"\xC3\x28\"", false},
      {"{\"a\":1} // comment", false},
      {std::string(5000, '[') + std::string(4999, ']'), false},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters so that a failure does not print ten thousand brackets.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(is_well_formed_json(c.text), c.well_formed);
  }
}

TEST(JsonStrict, NumberKindsInTheTree) {
  // The spelling decides the kind. Digits alone are unsigned, a minus sign makes the number signed
  // (even -0), and a fraction or exponent makes it floating even when it is whole.
  // 18446744073709551615 is the largest 64-bit unsigned value, so the next integer falls back to
  // floating point.
  auto tree = parse_json_strict(R"([2, 2.0, 2e0, -0, -2, 18446744073709551615, 18446744073709551616])");
  ASSERT_TRUE(tree.has_value());
  const Json& v = *tree;
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_float());
  EXPECT_TRUE(v[2].is_number_float());
  // is_number_integer is also true for unsigned numbers, so the second half is needed to prove the
  // signed kind.
  EXPECT_TRUE(v[3].is_number_integer() && !v[3].is_number_unsigned());
  EXPECT_TRUE(v[4].is_number_integer() && !v[4].is_number_unsigned());
  EXPECT_TRUE(v[5].is_number_unsigned());
  EXPECT_TRUE(v[6].is_number_float());
}

TEST(JsonStrict, RepeatedKeysAndDepthFollowTheOptions) {
  const std::string repeated = R"({"a":{"b":1},"c":0,"a":{"b":2}})";
  // Repeated keys are refused by default; the two "a" members sit in the same object.
  auto refused = parse_json_strict(repeated);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, JsonFailure::DuplicateKey);

  StrictJsonOptions later_wins;
  later_wins.refuse_duplicate_keys = false;
  auto kept = parse_json_strict(repeated, later_wins);
  ASSERT_TRUE(kept.has_value());
  // The later value replaces the earlier one, but "a" keeps its first position, ahead of "c".
  EXPECT_EQ(kept->dump(), R"({"a":{"b":2},"c":0})");

  StrictJsonOptions shallow;
  // The limit counts open containers and is inclusive: three nested arrays pass and a fourth gives
  // TooDeep.
  shallow.max_depth = 3;
  EXPECT_TRUE(parse_json_strict("[[[]]]", shallow).has_value());
  auto deep = parse_json_strict("[[[[]]]]", shallow);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind, JsonFailure::TooDeep);
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// Ignores the path of keys, so a tagged object is read as bytes wherever it stands in the text.
bool anywhere(std::span<const std::string>) { return true; }

// The tagged byte form: what the call reader makes of each text, and what the writer makes
// of the result (a byte value goes back to the tagged form; anything else is unchanged).
TEST(TaggedBytes, ReadAndWrittenBack) {
  struct Case {
    std::string name;
    std::string text;
    std::string written;  // empty: same as `text`
    // Speaks of the outermost value only, so the nested case leaves it false although bytes lie
    // inside.
    bool is_binary = false;
  };
  // An object becomes bytes only if "$bytes" is its single key and its string is padded,
  // standard-alphabet base64 with zero spare bits. "AR==" would decode to the byte 1 with spare
  // bits 0001 left over; reading it as bytes would write it back as "AQ==" and change the text.
  const std::vector<Case> cases = {
      {"tagged", R"({"$bytes":"AAH/"})", "", true},
      {"empty bytes", R"({"$bytes":""})", "", true},
      {"one byte, padded", R"({"$bytes":"/w=="})", "", true},
      {"nested in args", R"({"a":[{"$bytes":"AQI="}],"b":{"$bytes":"AA=="}})", ""},
      {"not base64 stays text", R"({"$bytes":"a b"})", ""},
      {"unpadded stays text", R"({"$bytes":"AQI"})", ""},
      {"url alphabet stays text", R"({"$bytes":"-_-_"})", ""},
      {"non-zero bits under padding stay text", R"({"$bytes":"AR=="})", ""},
      {"a second key after", R"({"$bytes":"AAH/","x":1})", ""},
      {"a second key before", R"({"x":1,"$bytes":"AAH/"})", ""},
      {"not a string", R"({"$bytes":[0,1]})", ""},
      {"another key", R"({"bytes":"AAH/"})", ""},
      {"array of numbers stays an array", R"([0,1,255])", ""},
  };
  StrictJsonOptions tagged{.tagged_bytes_at = anywhere};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = parse_json_strict(c.text, tagged);
    ASSERT_TRUE(tree.has_value()) << tree.error().detail;
    EXPECT_EQ(tree->is_binary(), c.is_binary);
    EXPECT_EQ(json_text(*tree), c.written.empty() ? c.text : c.written);
    // Without the option nothing is read as bytes.
    auto plain = parse_json_strict(c.text);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(json_text(*plain), c.text);
  }
  auto bytes = parse_json_strict(R"({"$bytes":"AAH/"})", tagged);
  // The library's binary type derives from the byte vector, so this reference binds without a copy
  // and compares as plain bytes.
  const std::vector<std::uint8_t>& decoded = bytes->get_binary();
  EXPECT_EQ(decoded, (std::vector<std::uint8_t>{0, 1, 255}));
  // The duplicate rule also holds inside a tagged object, even when both values are equal.
  auto repeated = parse_json_strict(R"({"$bytes":"AA==","$bytes":"AA=="})", tagged);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().kind, JsonFailure::DuplicateKey);
}

// Bytes are taken only where the reader is told: elsewhere the object stays as it is written,
// spaces and all, whether the fast scan or the library read its text.
TEST(TaggedBytes, TakenOnlyWhereTheOptionsSay) {
  // Accepts exactly the path args, photo; a shorter or longer path fails the size test before any
  // key is looked at.
  StrictJsonOptions at_photo{.tagged_bytes_at = [](std::span<const std::string> keys) {
    return keys.size() == 2 && keys[0] == "args" && keys[1] == "photo";
  }};
  struct Case {
    std::string name;
    std::string text;
    std::string written;  // the value read, written back compactly
  };
  const std::vector<Case> cases = {
      {"at the place", R"({"args":{"photo":{"$bytes":"AAH/"}}})", R"({"args":{"photo":{"$bytes":"AAH/"}}})"},
      {"at the place, spaced", "{\"args\":{\"photo\":{ \"$bytes\"\t:\n\"AAH/\" \r}}}",
       R"({"args":{"photo":{"$bytes":"AAH/"}}})"},
      {"at the place, escaped", R"({"args":{"photo":{"$bytes":"AAH\/"}}})", R"({"args":{"photo":{"$bytes":"AAH/"}}})"},
      {"another key", R"({"args":{"other":{"$bytes":"AAH/"}}})", R"({"args":{"other":{"$bytes":"AAH/"}}})"},
      {"deeper", R"({"args":{"photo":{"x":{"$bytes":"AAH/"}}}})", R"({"args":{"photo":{"x":{"$bytes":"AAH/"}}}})"},
      {"in an array", R"({"args":{"photo":[{"$bytes":"AAH/"}]}})", R"({"args":{"photo":[{"$bytes":"AAH/"}]}})"},
      {"the outermost", R"({"$bytes":"AAH/"})", R"({"$bytes":"AAH/"})"},
      {"before a key that is taken", R"([{"$bytes":"AA=="},{"args":{"photo":{"$bytes":"AQ=="}}}])",
       R"([{"$bytes":"AA=="},{"args":{"photo":{"$bytes":"AQ=="}}}])"},
      {"empty text elsewhere", R"({"a":{"$bytes":""},"b":""})", R"({"a":{"$bytes":""},"b":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = parse_json_strict(c.text, at_photo);
    ASSERT_TRUE(tree.has_value()) << tree.error().detail;
    EXPECT_EQ(json_text(*tree), c.written);
    // Bytes and a plain tagged object give the same written text, so the comparison above cannot
    // tell them apart and the type is checked here. The order of the tests matters: operator[]
    // must not meet an array, nor a missing "args", which it would insert.
    bool taken = tree->is_object() && tree->contains("args") && (*tree)["args"].contains("photo") &&
                 (*tree)["args"]["photo"].is_binary();
    // The case name carries the expectation, so a new case whose bytes are to be taken must begin
    // with "at the place".
    EXPECT_EQ(taken, c.name.starts_with("at the place"));
  }
  // The same texts with no place given: nothing becomes bytes.
  for (const Case& c : cases) {
    auto tree = parse_json_strict(c.text);
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(json_text(*tree), c.written) << c.name;
  }
}

TEST(TaggedBytes, EveryByteValueAndLengthRoundTrips) {
  // The lengths cover each base64 remainder, from no padding to two signs, as well as the empty
  // value and both sides of 256.
  for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 255u, 256u, 257u}) {
    std::vector<std::uint8_t> bytes(length);
    // Counts down from 255 to 0 and starts again at index 256, so the lengths 256 and 257 contain
    // every byte value.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(255 - i % 256);
    std::string text = json_text(Json{{"photo", Json::binary(bytes)}});
    auto back = parse_json_strict(text, StrictJsonOptions{.tagged_bytes_at = anywhere});
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_TRUE((*back)["photo"].is_binary()) << text;
    const std::vector<std::uint8_t>& decoded = (*back)["photo"].get_binary();
    EXPECT_EQ(decoded, bytes) << length;
  }
}

TEST(JsonWriter, WritesAsTheLibraryDoesWithoutBytes) {
  Json value = Json::parse(R"({"b":[1,-2,2.5,true,null,"é\"\n"],"a":{}, "c":[]})");
  // Set after parsing because the parser would refuse these bytes: C3 opens a two-byte sequence
  // that 28 does not continue. Both writers must put a replacement character there.
  value["bad"] = std::string("\xC3\x28");
  EXPECT_EQ(json_text(value), value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Ready text is spliced as it is wherever it stands, and bytes without its mark keep the
// tagged form; the answer reads back as one JSON text.
TEST(JsonWriter, SplicesReadyTextAsItIs) {
  // Wraps text that is already JSON; the writer copies it without quoting or escaping it again.
  const auto ready = [](std::string_view text) { return ready_json(std::vector<std::uint8_t>(text.begin(), text.end())); };
  const std::string entries = "[{\"path\":\"/p/檢單.jpg.json\",\"content\":\"\\\"😀\\n\\u0001\"},{}]";
  Json page = Json::object();
  page["entries"] = ready(entries);
  page["bytes"] = Json::binary(std::vector<std::uint8_t>{0, 1, 255});
  // Ready text may be any kind of JSON value and may stand inside an array, here an object and a
  // string.
  page["nested"] = Json::array({ready("{}"), ready("\"x\"")});
  const std::string text = json_text(page);
  EXPECT_EQ(text, "{\"entries\":" + entries + R"(,"bytes":{"$bytes":"AAH/"},"nested":[{},"x"]})");
  auto back = parse_json_strict(text);
  ASSERT_TRUE(back.has_value()) << text;
  // Reading the answer back resolves the escapes that were spliced in: a quote, the emoji, a
  // newline and the character U+0001.
  EXPECT_EQ(back->at("entries").at(0).at("content").get<std::string>(), "\"😀\n\x01");
  EXPECT_EQ(ready_json_text(page["entries"]), entries);
  // Only a value made by ready_json gives its text back; plain bytes, and a string with the very
  // same characters, give nothing.
  EXPECT_EQ(ready_json_text(page["bytes"]), std::nullopt);
  EXPECT_EQ(ready_json_text(Json(entries)), std::nullopt);
}

}  // namespace
}  // namespace kestrova
