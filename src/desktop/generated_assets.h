#pragma once
// The embedded-file table that the build generates from the front-end output folder.

#include "app/embedded_assets.h"

namespace kestrova::platform {

const EmbeddedAssetTable& embedded_asset_table() noexcept;

}  // namespace kestrova::platform
