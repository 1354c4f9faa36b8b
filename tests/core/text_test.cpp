/*
 * Checks the small text helpers, which are the identifier and token byte tests, UTF-8 validation
 * and repair, and hex output, along with the JSON form of CommandError.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/command_error.h"
#include "core/text.h"

namespace kestrova {
namespace {

TEST(IdentifierPredicates, TableOfTexts) {
  struct Case {
    std::string text;
    bool identifier_forbidden;
    bool token_forbidden;
  };
  // Identifiers allow "." and ":", tokens do not. Empty text passes both, so a caller that needs a
  // name must check for emptiness itself. The last case gives its length because a plain literal
  // would end at the NUL.
  const std::vector<Case> cases = {
      {"", false, false},
      {"abc-XYZ_09", false, false},
      {"a.b:c", false, true},
      {"a/b", true, true},
      {"a b", true, true},
      {"caf\xc3\xa9", true, true},
      {std::string("a\0b", 3), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_non_identifier_byte(c.text), c.identifier_forbidden) << c.text;
    EXPECT_EQ(has_non_token_byte(c.text), c.token_forbidden) << c.text;
  }
}

TEST(Utf8Text, ValidityAndReplacementOfIllFormedBytes) {
  struct Case {
    std::string text;
    bool valid;
    std::string replaced;
  };
  // Each bad byte gets its own replacement character: the three bytes of a surrogate become three,
  // not one.
  const std::vector<Case> cases = {
      {"", true, ""},
      {"/t/\xe6\xaa\xa2\xe5\x96\xae", true, "/t/\xe6\xaa\xa2\xe5\x96\xae"},
      {"/t/\xff", false, "/t/\xef\xbf\xbd"},
      {"a\xe6\xaa", false, "a\xef\xbf\xbd\xef\xbf\xbd"},      // cut short
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},        // overlong "/"
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf0\x9f\x93\xb7", true, "\xf0\x9f\x93\xb7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(replace_invalid_utf8(c.text), c.replaced) << c.text;
  }
}

TEST(HexString, LowerCaseTwoDigitsPerByte) {
  std::vector<std::uint8_t> bytes = {0x00, 0xAB, 0x0F};
  EXPECT_EQ(hex_string(bytes), "00ab0f");
  EXPECT_EQ(hex_string({}), "");
}

TEST(CommandError, SerialisesCodeThenMessage) {
  CommandError e("STORAGE_UNAVAILABLE", messages::kStorageBusy);
  EXPECT_EQ(e.to_json().dump(), R"({"code":"STORAGE_UNAVAILABLE","message":"儲存操作忙碌中，請稍後重試；原始資料已保留"})");
}

}  // namespace
}  // namespace kestrova
