/*
 * Finds an asset by binary search, which gives right answers only while the table stays sorted by
 * key.
 */
#include "app/embedded_assets.h"

#include <algorithm>

namespace kestrova {

const EmbeddedAsset* find_asset(const EmbeddedAssetTable& table, std::string_view key) noexcept {
  auto it = std::lower_bound(table.assets.begin(), table.assets.end(), key,
                             [](const EmbeddedAsset& asset, std::string_view k) { return asset.key < k; });
  // The search gives the first key not below the wanted one: "/index" may land on "/index.html",
  // hence the equality test.
  if (it == table.assets.end() || it->key != key) return nullptr;
  return &*it;
}

}  // namespace kestrova
