#pragma once
// Standard base64 (RFC 4648, "+/" alphabet, "=" padding).

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Strict decoding: only alphabet characters, padded to a multiple of four, padding only at
// the end and zero bits under it. None for anything else.
std::optional<std::string> base64_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);

}  // namespace kestrova
