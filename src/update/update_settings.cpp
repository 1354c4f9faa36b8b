/*
 * Builds the updater's settings from build-time macros, renders them as the plug-in configuration
 * entry and judges whether such an entry counts as configured.
 */
#include "update/update_settings.h"

#include <algorithm>

#ifndef KESTROVA_UPDATE_ENDPOINT
#define KESTROVA_UPDATE_ENDPOINT ""
#endif
#ifndef KESTROVA_UPDATE_PUBKEY
#define KESTROVA_UPDATE_PUBKEY ""
#endif

namespace kestrova::update {
namespace {

bool is_blank(const std::string& text) {
  // True for an empty text too. The range '\t' to '\r' covers tab, line feed, vertical tab, form
  // feed and carriage return.
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

UpdaterSettings build_updater_settings() {
  UpdaterSettings settings;
  std::string endpoint = KESTROVA_UPDATE_ENDPOINT;
  // An empty endpoint is left out, since is_updater_configured counts the elements without reading
  // them.
  if (!endpoint.empty()) settings.endpoints.push_back(std::move(endpoint));
  settings.pubkey = KESTROVA_UPDATE_PUBKEY;
  return settings;
}

Json updater_plugin_config(const UpdaterSettings& settings) {
  return Json{{"endpoints", settings.endpoints}, {"pubkey", settings.pubkey}};
}

bool is_updater_configured(const Json& entry) {
  if (!entry.is_object()) return false;
  auto pubkey = entry.find("pubkey");
  auto endpoints = entry.find("endpoints");
  if (pubkey == entry.end() || !pubkey->is_string() || is_blank(pubkey->get_ref<const std::string&>())) return false;
  return endpoints != entry.end() && endpoints->is_array() && !endpoints->empty();
}

}  // namespace kestrova::update
