#include "platform/desktop_folders.h"

#include <cstdlib>
#include <system_error>

namespace kestrova::platform {
namespace {

std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> local_app_data_folder(std::string_view identifier) {
  if (auto state = absolute_from_env("XDG_STATE_HOME")) return *state / identifier;
  if (auto home = absolute_from_env("HOME")) return *home / ".local" / "state" / identifier;
  return std::nullopt;
}

std::optional<std::filesystem::path> resource_folder() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.is_absolute()) return std::nullopt;
  return executable.parent_path();
}

std::optional<std::filesystem::path> runtime_folder() { return absolute_from_env("XDG_RUNTIME_DIR"); }

}  // namespace kestrova::platform
