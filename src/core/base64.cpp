#include "core/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kestrova {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kDecode = make_decode_table();

// Decodes into a container sized once up front (a photo's text can be tens of megabytes). Every
// group but the last is four alphabet characters, checked together; only the last may be padded.
template <typename Bytes>
std::optional<Bytes> decode_into(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return Bytes{};
  std::size_t padding = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;

  Bytes out(text.size() / 4 * 3 - padding, 0);
  auto* at = reinterpret_cast<unsigned char*>(out.data());
  auto value = [&](std::size_t i) { return std::int32_t{kDecode[static_cast<unsigned char>(text[i])]}; };
  std::size_t last = text.size() - 4;
  for (std::size_t i = 0; i < last; i += 4) {
    std::int32_t a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    if ((a | b | c | d) < 0) return std::nullopt;
    std::uint32_t group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    *at++ = static_cast<unsigned char>(group >> 16);
    *at++ = static_cast<unsigned char>(group >> 8);
    *at++ = static_cast<unsigned char>(group);
  }

  std::uint32_t group = 0;
  for (std::size_t j = 0; j < 4; ++j) {
    if (j >= 4 - padding) {
      group <<= 6;
      continue;
    }
    std::int32_t v = value(last + j);
    if (v < 0) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(v);
  }
  // Bits below the last produced byte must be zero, or two texts would decode alike.
  if (padding == 1 && (group & 0xff) != 0) return std::nullopt;
  if (padding == 2 && (group & 0xffff) != 0) return std::nullopt;
  for (std::size_t k = 0; k < 3 - padding; ++k) *at++ = static_cast<unsigned char>(group >> (16 - 8 * k));
  return out;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) { return decode_into<std::string>(text); }

std::optional<std::vector<std::uint8_t>> base64_decode_bytes(std::string_view text) {
  return decode_into<std::vector<std::uint8_t>>(text);
}

// Two output characters per 12 bits, so that each three bytes take two table reads.
constexpr std::array<std::array<char, 2>, 4096> make_pair_table() {
  std::array<std::array<char, 2>, 4096> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = {kAlphabet[i >> 6], kAlphabet[i & 0x3f]};
  return table;
}

constexpr auto kPairs = make_pair_table();

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  const std::size_t length = (bytes.size() + 2) / 3 * 4;
  // Written once, never zero-filled first (a photo's text is megabytes).
  // The operation returns the length it wrote: g++ 12's library hands it the new capacity, not
  // the asked-for size, so returning its second argument would keep uninitialised characters.
  out.resize_and_overwrite(start + length, [&](char* text, std::size_t) {
    char* at = text + start;
    const std::uint8_t* in = bytes.data();
    const std::uint8_t* whole_end = in + bytes.size() / 3 * 3;
    for (; in != whole_end; in += 3, at += 4) {
      std::uint32_t group = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
      std::memcpy(at, kPairs[group >> 12].data(), 2);
      std::memcpy(at + 2, kPairs[group & 0xfff].data(), 2);
    }
    if (std::size_t rest = bytes.size() % 3; rest > 0) {
      std::uint32_t group = std::uint32_t{in[0]} << 16;
      if (rest == 2) group |= std::uint32_t{in[1]} << 8;
      at[0] = kAlphabet[(group >> 18) & 0x3f];
      at[1] = kAlphabet[(group >> 12) & 0x3f];
      at[2] = rest == 2 ? kAlphabet[(group >> 6) & 0x3f] : '=';
      at[3] = '=';
    }
    return start + length;
  });
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(out, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return out;
}

}  // namespace kestrova
