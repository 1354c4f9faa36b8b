#pragma once
// The updater's settings. The endpoint and the public key are build settings
// (KESTROVA_UPDATE_ENDPOINT, KESTROVA_UPDATE_PUBKEY), empty unless the build names them.

#include <string>
#include <vector>

#include "core/json.h"

namespace kestrova::update {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // HTTPS addresses of the update manifest, tried in order
  std::string pubkey;                  // base64 of the minisign public key file
  std::string current_version = KESTROVA_VERSION;
#ifdef KESTROVA_TEST_BUILD
  std::string test_ca_bundle;  // PEM file trusted instead of the system store
#endif
};

// The settings this program was built with.
UpdaterSettings build_updater_settings();

// The "updater" entry of the plug-in configuration: {"endpoints": [...], "pubkey": "..."}.
Json updater_plugin_config(const UpdaterSettings& settings);

// True when the entry is an object whose "pubkey" is a text that is not blank and whose
// "endpoints" is an array with at least one element.
bool is_updater_configured(const Json& entry);

}  // namespace kestrova::update
