#pragma once
// Strict UTF-8 decoding for every reader of characters. Texts are plain byte strings in
// memory, so each reader must expect ill-formed sequences.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova {

struct Utf8Char {
  char32_t code_point = 0;
  std::uint8_t length = 1;  // bytes taken; 1 for an ill-formed byte
  bool valid = false;
};

// Decodes the character that starts at `pos` (< text.size()). Accepts only the shortest
// forms of scalar values: no surrogates, nothing above U+10FFFF.
inline Utf8Char decode_utf8(std::string_view text, std::size_t pos) noexcept {
  auto byte = [&](std::size_t i) -> unsigned {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0x100u;
  };
  auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  unsigned b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  if (in(b0, 0xC2, 0xDF)) {
    unsigned b1 = byte(1);
    if (!in(b1, 0x80, 0xBF)) return {};
    return {((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu), 2, true};
  }
  if (in(b0, 0xE0, 0xEF)) {
    unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    unsigned b1 = byte(1);
    unsigned b2 = byte(2);
    if (!in(b1, lo, hi) || !in(b2, 0x80, 0xBF)) return {};
    return {((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu), 3, true};
  }
  if (in(b0, 0xF0, 0xF4)) {
    unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    unsigned b1 = byte(1);
    unsigned b2 = byte(2);
    unsigned b3 = byte(3);
    if (!in(b1, lo, hi) || !in(b2, 0x80, 0xBF) || !in(b3, 0x80, 0xBF)) return {};
    return {((b0 & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((b2 & 0x3Fu) << 6) | (b3 & 0x3Fu), 4, true};
  }
  return {};
}

// UTF-16 code units of the text, or none when it is not well-formed UTF-8.
std::optional<std::size_t> utf16_length_if_well_formed(std::string_view text) noexcept;

}  // namespace kestrova
