#pragma once
// The resource folder beside the executable, which the desktop shell needs before setup
// has run. The application's other folders come from platform/app_folders.h.

#include <filesystem>
#include <optional>

namespace kestrova::platform {

// The folder that holds the running executable.
std::optional<std::filesystem::path> resource_folder();

}  // namespace kestrova::platform
