#pragma once
// Standard base64 (RFC 4648, "+/" alphabet, "=" padding).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// Strict decoding: only alphabet characters, padded to a multiple of four, padding only at
// the end and zero bits under it. None for anything else.
std::optional<std::string> base64_decode(std::string_view text);
std::optional<std::vector<std::uint8_t>> base64_decode_bytes(std::string_view text);

std::string base64_encode(std::string_view bytes);
// Appends the encoding of `bytes` to `out`, so that large values are written in place.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace kestrova
