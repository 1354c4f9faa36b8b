#pragma once
// The load and save operations over settings.json that the upload service receives, and
// where the current and the former settings file live.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "fs/fs_core.h"

namespace kestrova::fs {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kFormerAppDataFolderName = "com.lumivane.app";

class SettingsStore {
 public:
  SettingsStore(std::string path, std::shared_ptr<FsCore> fs) : path_(std::move(path)), fs_(std::move(fs)) {}

  const std::string& path() const { return path_; }
  // Absent, or the file's text (a JSON object), read whole.
  Result<std::optional<std::string>> load() const { return fs_->read_control_file(path_); }
  Status save(std::string_view text) const { return fs_->write_control_file(path_, text); }

 private:
  std::string path_;
  std::shared_ptr<FsCore> fs_;
};

// The former settings file: "settings.json" in the sibling "com.lumivane.app", only when the
// current file's folder is named exactly "com.tallmarsh.app". Decided by name alone.
std::optional<std::string> legacy_settings_path(std::string_view current_settings_path);

struct SettingsPaths {
  SettingsStore current;
  std::optional<SettingsStore> former;
};

// `app_data_folder` is the application's resolution of its data folder, or the text of why
// that failed.
Result<SettingsPaths> settings_paths(const std::expected<std::string, std::string>& app_data_folder,
                                     std::shared_ptr<FsCore> fs);

}  // namespace kestrova::fs
