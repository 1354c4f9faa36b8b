/*
 * Turns settings text into a JSON object and back, zeroing the strings of the parsed values it
 * gives up, since one of them may be the upload key.
 */
#include "upload/settings_text.h"

#include "core/json_strict.h"
#include "upload/credential_errors.h"

namespace kestrova::upload {
namespace {

template <class AnyJson>
void wipe_strings(AnyJson& value) noexcept {
  if (value.is_string()) {
    wipe(value.template get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& member : value) wipe_strings(member);
  }
}

}  // namespace

Result<SettingsObject> parse_settings_object(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) {
    if (parsed) wipe_strings(*parsed);
    return fail(codes::kConfigReadFailed, messages::kSettingsUnreadable);
  }
  // Copied, not moved, so that wiping the parsed value next leaves the returned object's strings
  // intact.
  SettingsObject settings = *parsed;
  wipe_strings(*parsed);
  return settings;
}

SecretBuffer canonical_settings_text(const SettingsObject& settings) {
  return SecretBuffer::adopt(settings.dump());
}

void wipe_settings(SettingsObject& settings) noexcept { wipe_strings(settings); }

}  // namespace kestrova::upload
