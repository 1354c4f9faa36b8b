/*
 * Follows the /proc/self/exe link, so neither the working folder nor argv[0] matters; a failed
 * read gives none.
 */
#include "platform/desktop_folders.h"

#include <system_error>

namespace kestrova::platform {

std::optional<std::filesystem::path> resource_folder() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.is_absolute()) return std::nullopt;
  return executable.parent_path();
}

}  // namespace kestrova::platform
