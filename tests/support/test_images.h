#pragma once
// Images made at test time: printed text in Leptonica's built-in bitmap font, and PNG files
// that hold only a header (a claimed size with no pixels behind it).

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::testing {

// A white PNG of `width` x `height` with the lines printed in black, one under the other
// (about 60 pixels per line; a line too long for the width wraps).
std::string text_png(const std::vector<std::string>& lines, int width, int height);

// A PNG of the signature, an IHDR chunk (8-bit grey) and IEND, without pixel data: a decoder
// that reads the header learns the size, a full decode fails.
std::string png_header_only(std::uint32_t width, std::uint32_t height);

}  // namespace kestrova::testing
