#include "desktop/asset_codec.h"

#include <brotli/decode.h>

namespace kestrova::platform {

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string bytes(asset.original_size, '\0');
  std::size_t decoded = bytes.size();
  // A buffer of exactly the recorded size: a longer stream fails instead of growing.
  BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.original_size) return std::nullopt;
  return bytes;
}

}  // namespace kestrova::platform
