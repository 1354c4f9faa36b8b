#pragma once
// The directory commands: the default photo folder to propose, the folder picker that
// grants a folder, and making a folder below a registered one.

#include <optional>
#include <string>
#include <string_view>

#include "app/command_context.h"
#include "app/managed_states.h"

namespace kestrova {

namespace messages {
inline constexpr std::string_view kEnsureDirectoryFailed = "原生收據寫入操作未能完成，請重新讀取後再繼續";
inline constexpr std::string_view kPicturesUnresolved = "無法判斷系統圖片資料夾";
}  // namespace messages

// Restores the grants, makes the folder (with its missing levels) below a registered folder
// and records it as a provenance source, all under the capture lock. Gives the normalized path.
Result<std::string> ensure_directory(ManagedStates& states, const std::optional<std::string>& write_id,
                                     std::string_view path);

// Grants the folder that the chooser gives; none when the user cancels.
Result<std::optional<std::string>> choose_save_directory(App& app);

// The default photo folder under Pictures, neither created nor checked.
Result<std::string> get_default_picture_directory();

Result<Json> ensure_directory_command(CommandContext& ctx);
Result<Json> choose_save_directory_command(CommandContext& ctx);
Result<Json> get_default_picture_directory_command(CommandContext& ctx);

}  // namespace kestrova
