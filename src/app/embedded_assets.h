#pragma once
// The front-end files built into the executable: Brotli-compressed bytes looked up by
// their path under the site root, with the script hashes the page policy allows.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrova {

struct EmbeddedAsset {
  std::string_view key;           // path under the site root, e.g. "/index.html"
  std::string_view content_type;  // e.g. "text/html"
  std::span<const std::uint8_t> compressed;  // Brotli stream (RFC 7932)
  std::size_t original_size;
  // 'sha256-…' sources of the page's inline scripts (HTML pages only).
  std::span<const std::string_view> page_script_hashes;
};

struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;  // sorted by key, keys unique
  // 'sha256-…' sources of the script files, allowed on every page.
  std::span<const std::string_view> global_script_hashes;
};

// The entry whose key is exactly `key`, or null.
const EmbeddedAsset* find_asset(const EmbeddedAssetTable& table, std::string_view key) noexcept;

}  // namespace kestrova
