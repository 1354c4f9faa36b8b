#pragma once
// The update manifest served at the update endpoint:
//   {"version": "0.3.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 minisign file>"}}}
// "notes" and "pub_date" may be absent or null; other members are ignored.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "update/version.h"

namespace kestrova::update {

struct UpdateManifest {
  std::string version_text;
  SemanticVersion version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
  Json raw;
};

// The platform key of this build, e.g. "linux-x86_64".
std::string_view update_platform() noexcept;

// Reads the manifest for one platform; the error names what is wrong.
std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text, std::string_view platform);

}  // namespace kestrova::update
