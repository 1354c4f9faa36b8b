// The key format and the stored record, read and written, without a credential store.
#include <gtest/gtest.h>

#include <string>

#include "upload/credential_errors.h"
#include "upload/secret_record.h"

namespace kestrova::upload {
namespace {

constexpr const char* kValidKey = "sk-AbCdEfGhIjKlMnOpQrStU9";

// The name becomes the end of the test's name, so it must be unique and hold only letters, digits
// and underscores. The key is a std::string because one case carries a NUL byte.
struct KeyCase {
  const char* name;
  std::string key;
  bool valid;
};

class KeyFormat : public ::testing::TestWithParam<KeyCase> {};

// Each refused key gives the same code and message, whatever is wrong with it.
TEST_P(KeyFormat, AcceptsOnlySkAnd22LettersOrDigits) {
  const KeyCase& c = GetParam();
  auto checked = check_credential_format(c.key);
  EXPECT_EQ(checked.has_value(), c.valid);
  if (!c.valid) {
    EXPECT_EQ(checked.error(), CommandError(codes::kInvalidArgument, messages::kCredentialFormat));
  }
}

// A key is the 3 bytes of "sk-" and 22 more, 25 in all; short_24 and long_26 miss that by one on
// either side. The NUL case passes its length of 25, since std::string would otherwise stop after
// 23 bytes and test only a short key.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyFormat,
    ::testing::Values(KeyCase{"valid", kValidKey, true}, KeyCase{"all_digits", "sk-0123456789012345678901", true},
                      KeyCase{"short_24", "sk-AbCdEfGhIjKlMnOpQrStU", false},
                      KeyCase{"long_26", "sk-AbCdEfGhIjKlMnOpQrStU9x", false},
                      KeyCase{"upper_prefix", "SK-AbCdEfGhIjKlMnOpQrStU9", false},
                      KeyCase{"other_prefix", "pk-AbCdEfGhIjKlMnOpQrStU9", false},
                      KeyCase{"hyphen_in_body", "sk-AbCdEfGhIjKlMnOpQrSt-9", false},
                      KeyCase{"underscore_in_body", "sk-AbCdEfGhIjKlMnOpQrSt_9", false},
                      // 25 bytes, one letter outside ASCII (é is two bytes).
                      KeyCase{"non_ascii_letter", "sk-AbCdEfGhIjKlMnOpQrS\xC3\xA9", false},
                      KeyCase{"space_in_body", "sk-AbCdEfGhIjKlMnOpQrSt 9", false},
                      KeyCase{"nul_in_body", std::string("sk-AbCdEfGhIjKlMnOpQrSt\0" "9", 25), false},
                      KeyCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The text before the key takes 40 bytes, the key 25 and the closing quote and brace 2, which
// makes 67.
TEST(SecretRecordWrite, IsCompactInFixedOrderAnd67Bytes) {
  SecretBuffer record = write_secret_record(kValidKey);
  EXPECT_EQ(record.view(), std::string(R"({"version":1,"destination":"","secret":")") + kValidKey + "\"}");
  EXPECT_EQ(record.size(), 67u);
}

// Here readable means that the text parses as a record, not that its version or key will be
// accepted for use.
struct RecordCase {
  const char* name;
  std::string text;
  bool readable;
};

class SecretRecordRead : public ::testing::TestWithParam<RecordCase> {};

TEST_P(SecretRecordRead, ReadsOnlyExactlyTheThreeMembers) {
  auto record = read_secret_record(GetParam().text);
  ASSERT_EQ(record.has_value(), GetParam().readable);
}

// A std::string, so that the raw literals below can be joined to it with +.
const std::string kKey = kValidKey;

// Order and white space are free, but the three members must each appear once and nothing else
// may. The version must be a whole number that fits one unsigned byte: 255 is read, while 256, -1
// and 1.0 are refused. The secret's own format is not checked, so "x" passes.
INSTANTIATE_TEST_SUITE_P(
    Records, SecretRecordRead,
    ::testing::Values(
        RecordCase{"written_form", R"({"version":1,"destination":"","secret":")" + kKey + "\"}", true},
        RecordCase{"other_order_and_spaces", " {\n \"secret\" : \"" + kKey + "\", \"version\":1 ,\"destination\":\"x\"}\t",
                   true},
        RecordCase{"version_2_is_read", R"({"version":2,"destination":"","secret":")" + kKey + "\"}", true},
        RecordCase{"version_255", R"({"version":255,"destination":"","secret":"x"})", true},
        RecordCase{"extra_member", R"({"version":1,"destination":"","secret":"x","more":1})", false},
        RecordCase{"missing_member", R"({"version":1,"secret":"x"})", false},
        RecordCase{"member_twice", R"({"version":1,"destination":"","secret":"x","secret":"y"})", false},
        RecordCase{"version_as_text", R"({"version":"1","destination":"","secret":"x"})", false},
        RecordCase{"version_fraction", R"({"version":1.0,"destination":"","secret":"x"})", false},
        RecordCase{"version_256", R"({"version":256,"destination":"","secret":"x"})", false},
        RecordCase{"version_negative", R"({"version":-1,"destination":"","secret":"x"})", false},
        RecordCase{"destination_null", R"({"version":1,"destination":null,"secret":"x"})", false},
        RecordCase{"secret_number", R"({"version":1,"destination":"","secret":5})", false},
        RecordCase{"trailing_text", R"({"version":1,"destination":"","secret":"x"} x)", false},
        RecordCase{"array", R"([1,"",""])", false}, RecordCase{"empty", "", false},
        RecordCase{"plain_key", kKey, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecretBufferTest, MovesLeaveTheSourceEmpty) {
  std::string text = "sk-AbCdEfGhIjKlMnOpQrStU9";
  SecretBuffer adopted = SecretBuffer::adopt(std::move(text));
  // The language promises only a valid state for a moved-from string, so adopt itself must see
  // that no copy of the key stays behind.
  EXPECT_TRUE(text.empty());
  SecretBuffer moved = std::move(adopted);
  EXPECT_EQ(moved.view(), kKey);
  EXPECT_EQ(adopted.size(), 0u);  // NOLINT(bugprone-use-after-move): the point of the test
}

}  // namespace
}  // namespace kestrova::upload
