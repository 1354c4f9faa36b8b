#pragma once
// Byte-level predicates and encodings shared by the whole back end.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

// True when the text holds a byte outside ASCII letters, digits, "_", ".", ":", "-".
// An empty text holds none: callers check the length themselves.
bool has_non_identifier_byte(std::string_view text) noexcept;

// True when the text holds a byte outside ASCII letters, digits, "_", "-".
bool has_non_token_byte(std::string_view text) noexcept;

// Lower-case hex, two digits per byte, high nibble first.
std::string hex_string(std::span<const std::uint8_t> bytes);

// Fills the buffer from the system random generator (getrandom).
void fill_random(std::span<std::uint8_t> out);

// True when the bytes are well-formed UTF-8 (shortest forms of scalar values only).
bool is_valid_utf8(std::string_view text) noexcept;

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, for paths shown as text.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace kestrova
