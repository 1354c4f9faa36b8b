#pragma once
// The settings file never holds the upload key. A key that an earlier version left in the
// current or the former settings file is moved into the credential store and removed from
// the file. Every rewrite first reads the file again and stops when it changed meanwhile; an
// unconfirmed commit is settled by reading the file back.

#include <optional>
#include <string_view>

#include "core/command_error.h"
#include "fs/settings_store.h"
#include "upload/credential_manager.h"
#include "upload/secret_buffer.h"

namespace kestrova::upload {

// The operations below that take a CredentialLock run under the manager's lock, held by the
// caller; the others take it themselves.

// The file's text after moving its key into the store; none when the file does not exist.
Result<std::optional<SecretBuffer>> read_settings_migrating_key(CredentialManager& manager, const CredentialLock& held,
                                                                const fs::SettingsStore& store);
// Saves the text; the text once it is in place.
Result<SecretBuffer> write_settings_verified(const CredentialLock& held, const fs::SettingsStore& store,
                                             std::string_view text);

// Run when the settings commands open the settings: migrates the current file, or makes the
// former file (without its key) the current one when there is no current file.
Status open_settings_migrating(CredentialManager& manager, const fs::SettingsStore& current,
                               const fs::SettingsStore* former);

struct SettingsPair {
  std::optional<SecretBuffer> current;
  std::optional<SecretBuffer> former;
};
Result<SettingsPair> read_settings_pair(const CredentialLock& held, const fs::SettingsStore& current,
                                        const fs::SettingsStore* former);
// Removes the key member from the file whose text was read; the text the file now holds.
Result<SecretBuffer> strip_legacy_key(const CredentialLock& held, const fs::SettingsStore& store,
                                      std::string_view text);
// Strips both files; the former settings become the current ones when there were none.
Status strip_legacy_keys(const CredentialLock& held, const fs::SettingsStore& current, const fs::SettingsStore* former,
                         const SettingsPair& texts);

// The work of the four settings and credential commands.
Result<std::optional<SecretBuffer>> load_settings(CredentialManager& manager, const fs::SettingsStore& current);
Status save_settings(CredentialManager& manager, const fs::SettingsStore& current, std::string_view text);
Status set_upload_credential(CredentialManager& manager, const fs::SettingsStore& current,
                             const fs::SettingsStore* former, std::string_view key);
Status delete_upload_credential(CredentialManager& manager, const fs::SettingsStore& current,
                                const fs::SettingsStore* former);

}  // namespace kestrova::upload
