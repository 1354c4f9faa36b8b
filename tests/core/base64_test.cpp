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

// The bit-by-bit definition, to hold the table-driven encoder and decoder to.
std::string reference_encoding(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (i + 1 < bytes.size()) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    for (std::size_t j = 0; j < 4; ++j) {
      text.push_back(i + j <= bytes.size() ? kAlphabet[(group >> (18 - 6 * j)) & 0x3f] : '=');
    }
  }
  return text;
}

std::vector<std::uint8_t> pattern_bytes(std::size_t length, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(length);
  for (auto& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

// Every short length, and a megabyte holding every byte value at every offset, must come out
// as the definition says and back.
TEST(Base64, CodingMatchesTheDefinitionAtEveryLength) {
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 200; ++length) lengths.push_back(length);
  lengths.push_back(1 << 20);
  lengths.push_back((1 << 20) + 1);
  for (std::size_t length : lengths) {
    auto bytes = pattern_bytes(length, static_cast<std::uint32_t>(length));
    std::string text;
    append_base64(text, bytes);
    ASSERT_EQ(text, reference_encoding(bytes)) << length;
    auto back = base64_decode_bytes(text);
    ASSERT_TRUE(back) << length;
    ASSERT_EQ(*back, bytes) << length;
  }
}

// A character outside the alphabet is refused wherever it stands, in a whole group or in the
// last one.
TEST(Base64, RefusesAForeignCharacterAtEveryPosition) {
  const std::string text = reference_encoding(pattern_bytes(120, 7));  // 160 characters, no padding
  const char foreign[] = {'=', '-', '_', ' ', '\0', '.', ':', '@', '[', '`', '{', '\x7f', '\x80', '\xff', '\"'};
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (char c : foreign) {
      if (c == '=' && at + 1 == text.size()) continue;  // padding there is no foreign character
      std::string bad = text;
      bad[at] = c;
      EXPECT_FALSE(base64_decode_bytes(bad)) << "position " << at << " character " << int(c);
    }
  }
}

}  // namespace
}  // namespace kestrova
