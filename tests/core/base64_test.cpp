#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/base64.h"

namespace kestrova {
namespace {

// Every length around the three-byte groups, written into an empty text (the short-string
// buffer) and after a prefix, must give exactly the standard encoding and nothing after it.
TEST(Base64, EncodesEveryLengthExactlyAndDecodesItBack) {
  const std::vector<std::pair<std::string, std::string>> known = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"twelve bytes", "dHdlbHZlIGJ5dGVz"}};
  for (const auto& [plain, encoded] : known) {
    EXPECT_EQ(base64_encode(plain), encoded) << plain;
    std::string prefixed = R"({"image_base64":")";
    prefixed.reserve(256);
    append_base64(prefixed, {reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()});
    EXPECT_EQ(prefixed, R"({"image_base64":")" + encoded) << plain;
  }
  for (std::size_t length = 0; length < 200; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::string text;
    append_base64(text, bytes);
    ASSERT_EQ(text.size(), (length + 2) / 3 * 4) << length;
    auto back = base64_decode_bytes(text);
    ASSERT_TRUE(back) << length;
    EXPECT_EQ(*back, bytes) << length;
  }
}

}  // namespace
}  // namespace kestrova
