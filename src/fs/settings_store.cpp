/*
 * Builds the current settings path from the resolved data folder, derives the former path from it
 * as text, and hands both stores the same FsCore; nothing is opened here.
 */
#include "fs/settings_store.h"

#include "platform/app_folders.h"
#include "fs/messages.h"
#include "fs/path_parts.h"

namespace kestrova::fs {

std::optional<std::string> legacy_settings_path(std::string_view current_settings_path) {
  PathParts parts = split_path(current_settings_path);
  // Both a folder and a file name are needed, so that after the pop below back() still has a
  // component to read.
  if (parts.components.size() < 2) return std::nullopt;
  parts.components.pop_back();  // the file name
  if (parts.components.back() != kAppIdentifier) return std::nullopt;
  parts.components.back() = std::string(kFormerAppDataFolderName);
  parts.components.emplace_back(kSettingsFileName);
  if (parts.absolute) return join_absolute(parts.components);
  // The joined text starts with '/', which a relative input must not gain: its first character is
  // dropped.
  std::string relative = join_absolute(parts.components).substr(1);
  return relative;
}

Result<SettingsPaths> settings_paths(const std::expected<std::string, std::string>& app_data_folder,
                                     std::shared_ptr<FsCore> fs) {
  if (!app_data_folder) {
    return fail(codes::kUnknown, std::string(messages::kAppDataUnresolvedPrefix) + app_data_folder.error());
  }
  std::string current = *app_data_folder;
  if (current.empty() || current.back() != '/') current += '/';
  current += kSettingsFileName;
  SettingsPaths paths{SettingsStore(current, fs), std::nullopt};
  if (auto former = legacy_settings_path(current)) paths.former.emplace(std::move(*former), fs);
  return paths;
}

}  // namespace kestrova::fs
