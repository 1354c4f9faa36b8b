/*
 * Walks a text with decode_utf8 and adds up UTF-16 units, two for a character from U+10000 up.
 */
#include "core/utf8.h"

namespace kestrova {

std::optional<std::size_t> utf16_length_if_well_formed(std::string_view text) noexcept {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    Utf8Char c = decode_utf8(text, pos);
    if (!c.valid) return std::nullopt;
    units += c.code_point >= 0x10000 ? 2 : 1;
    pos += c.length;
  }
  return units;
}

}  // namespace kestrova
