#pragma once
// Decompression of the embedded front-end files.

#include <optional>
#include <string>

#include "app/embedded_assets.h"

namespace kestrova::platform {

// The file's original bytes, or nothing when its stream is damaged or does not
// decompress to exactly its recorded size.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace kestrova::platform
