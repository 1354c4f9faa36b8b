#pragma once
// The bulk of a photo's base64, 24 bytes to 32 characters at a time with AVX2 where the
// processor has it; base64.cpp does the rest (tails, padding, the last group). Each gives how
// much it did, so the byte-at-a-time code goes on from there and judges whatever it left.

#include <cstddef>
#include <cstdint>

namespace kestrova::base64_wide {

// Encodes whole 24-byte blocks of `in` into `out` (room for 32 characters per block); gives
// the number of input bytes encoded (a multiple of 24, 0 without AVX2).
std::size_t encode_blocks(const std::uint8_t* in, std::size_t size, char* out);

// Decodes whole 32-character blocks of `text` while each is all alphabet characters and 32
// bytes of `out` remain for its 24; gives the number of characters decoded (a multiple of 32).
// A block holding anything else ends it there, undecoded.
std::size_t decode_blocks(const char* text, std::size_t size, std::uint8_t* out, std::size_t room);

}  // namespace kestrova::base64_wide
