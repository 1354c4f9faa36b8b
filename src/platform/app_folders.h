#pragma once
// The application's folders on Linux: roaming data under $XDG_DATA_HOME, local data (logs,
// test videos) under $XDG_STATE_HOME, the user's Pictures folder, and the runtime and
// temporary folders. Only absolute values of the variables count.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrova {

inline constexpr std::string_view kAppIdentifier = "com.tallmarsh.app";

// $XDG_DATA_HOME/com.tallmarsh.app, else $HOME/.local/share/com.tallmarsh.app; none when
// neither variable holds an absolute path.
std::optional<std::filesystem::path> application_data_folder();
// $XDG_STATE_HOME/com.tallmarsh.app, else $HOME/.local/state/com.tallmarsh.app.
std::optional<std::filesystem::path> local_application_data_folder();
// The XDG user folder PICTURES (user-dirs.dirs), else $HOME/Pictures.
std::optional<std::filesystem::path> pictures_folder();
// $XDG_RUNTIME_DIR.
std::optional<std::filesystem::path> runtime_folder();
// $TMPDIR, else /tmp.
std::filesystem::path temporary_folder();

}  // namespace kestrova
