#include "support/test_images.h"

#include <leptonica/allheaders.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace kestrova::testing {
namespace {

struct PixFree {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
struct FontFree {
  void operator()(L_BMF* font) const { bmfDestroy(&font); }
};

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

std::string text_png(const std::vector<std::string>& lines, int width, int height) {
  // The bitmap font is compiled into Leptonica (no font folder needed); size 20 is its largest,
  // about 60 pixels from line to line. The block starts at the first line's baseline.
  std::unique_ptr<L_BMF, FontFree> font(bmfCreate(nullptr, 20));
  std::unique_ptr<PIX, PixFree> pix(pixCreate(width, height, 1));
  if (!font || !pix) throw std::runtime_error("leptonica could not make the image");
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  l_int32 overflow = 0;
  pixClearAll(pix.get());
  if (!lines.empty()) pixSetTextblock(pix.get(), font.get(), text.c_str(), 1, 40, 80, width - 80, 1, &overflow);
  l_uint8* data = nullptr;
  size_t size = 0;
  if (pixWriteMem(&data, &size, pix.get(), IFF_PNG) != 0) throw std::runtime_error("png encoding failed");
  std::string png(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  return png;
}

std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string chunk = "IHDR";
  put_be32(chunk, width);
  put_be32(chunk, height);
  chunk += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  put_be32(png, 13);
  png += chunk;
  put_be32(png, crc32(chunk));
  // An empty IEND ends the file: readers want at least this much before they read a header.
  put_be32(png, 0);
  png += "IEND";
  put_be32(png, crc32("IEND"));
  return png;
}

}  // namespace kestrova::testing
