/*
 * Resolves folders from environment variables afresh on each call; nothing is cached and nothing
 * is created on disk. The two data folders share one lookup that tries their variable, then a
 * folder below HOME, and appends the application identifier. The Pictures folder comes from the
 * user's XDG configuration when that names one. An unset or relative variable counts as missing,
 * so the next fallback applies.
 */
#include "platform/app_folders.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace kestrova {
namespace {

std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails here too: its first character is the terminating null.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback_below_home) {
  if (auto base = absolute_from_env(variable)) return *base / kAppIdentifier;
  if (auto home = absolute_from_env("HOME")) return *home / fallback_below_home / kAppIdentifier;
  return std::nullopt;
}

// XDG_PICTURES_DIR="$HOME/Pictures" in user-dirs.dirs: only "$HOME/…" or an absolute path.
std::optional<std::filesystem::path> user_dirs_pictures(const std::filesystem::path& home) {
  std::filesystem::path config = absolute_from_env("XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view kKey = "XDG_PICTURES_DIR=\"";
  while (std::getline(in, line)) {
    // The key is 18 characters, so at least 19 are required; otherwise its own opening quote would
    // pass for the closing one.
    if (!line.starts_with(kKey) || line.size() < kKey.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    // Dropping six characters, slash included, leaves a relative rest: "$HOME/Bilder" becomes
    // Bilder below home.
    if (value.starts_with("$HOME/")) return home / value.substr(6);
    if (value.starts_with("/")) return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> application_data_folder() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> local_application_data_folder() {
  return xdg_folder("XDG_STATE_HOME", ".local/state");
}

std::optional<std::filesystem::path> pictures_folder() {
  auto home = absolute_from_env("HOME");
  if (!home) return std::nullopt;
  if (auto configured = user_dirs_pictures(*home)) return configured;
  return *home / "Pictures";
}

std::optional<std::filesystem::path> runtime_folder() { return absolute_from_env("XDG_RUNTIME_DIR"); }

std::filesystem::path temporary_folder() { return absolute_from_env("TMPDIR").value_or("/tmp"); }

}  // namespace kestrova
