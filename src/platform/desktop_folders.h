#pragma once
// Folders the desktop shell needs before setup has run: the local application-data
// folder (website data, the test-video scope, the instance lock fallback) and the
// resource folder beside the executable.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrova::platform {

// $XDG_STATE_HOME/<identifier>, else $HOME/.local/state/<identifier>; nothing when neither
// variable holds an absolute path.
std::optional<std::filesystem::path> local_app_data_folder(std::string_view identifier);

// The folder that holds the running executable.
std::optional<std::filesystem::path> resource_folder();

// $XDG_RUNTIME_DIR when it is an absolute path.
std::optional<std::filesystem::path> runtime_folder();

}  // namespace kestrova::platform
