/*
 * Classifies, encodes and repairs byte strings and fills buffers with random bytes. The two
 * predicates look at single bytes, while the UTF-8 functions step through the text by the length
 * that decode_utf8 reports, which is at least 1 even for an ill-formed byte, so their loops always
 * end.
 */
#include "core/text.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "core/utf8.h"

namespace kestrova {
namespace {

constexpr bool is_alnum(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool has_non_identifier_byte(std::string_view text) noexcept {
  // Read as unsigned char, bytes from 0x80 up fall outside the ASCII ranges and count as foreign.
  for (unsigned char c : text) {
    if (!is_alnum(c) && c != '_' && c != '.' && c != ':' && c != '-') return true;
  }
  return false;
}

bool has_non_token_byte(std::string_view text) noexcept {
  for (unsigned char c : text) {
    if (!is_alnum(c) && c != '_' && c != '-') return true;
  }
  return false;
}

std::string hex_string(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from `done`.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The kernel's generator failing is a broken platform invariant.
      throw std::runtime_error("getrandom failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Char c = decode_utf8(text, pos);
    if (!c.valid) return false;
    pos += c.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Char c = decode_utf8(text, pos);
    if (c.valid) {
      out.append(text.substr(pos, c.length));
    } else {
      // One U+FFFD for each ill-formed byte: a text ending in the cut-off sequence E2 82 gets two.
      out.append("\xEF\xBF\xBD");
    }
    pos += c.length;
  }
  return out;
}

}  // namespace kestrova
