#pragma once
// The settings object as the settings commands see it, and the one form every settings file
// is written in: compact, members sorted by their UTF-8 bytes at every level.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "upload/secret_buffer.h"

namespace kestrova::upload {

inline constexpr std::string_view kLegacyKeyMember = "uploadApiKey";
inline constexpr std::string_view kCredentialFlagMember = "uploadCredentialConfigured";

// A sorted map keeps members in byte order, which is the canonical order.
using SettingsObject = nlohmann::json;

// CONFIG_READ_FAILED "設定格式無法讀取，原始設定已保留" unless the text is one JSON object (no
// repeated member, no byte-order mark, bounded nesting).
Result<SettingsObject> parse_settings_object(std::string_view text);

SecretBuffer canonical_settings_text(const SettingsObject& settings);

// Zeros every string of the object (a settings text may hold the key) before it is released.
void wipe_settings(SettingsObject& settings) noexcept;

}  // namespace kestrova::upload
