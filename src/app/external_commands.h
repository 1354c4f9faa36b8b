#pragma once
// Commands that reach outside the window or describe the native side: the system file
// manager, the default URL handler and the capability record.

#include "app/command_context.h"

namespace kestrova {

inline constexpr std::string_view kOpenUrlFailedMessage = "無法開啟外部網址";
inline constexpr std::string_view kRevealFailedMessage = "定位檔案失敗";
inline constexpr std::string_view kOpenDirectoryFailedMessage = "開啟資料夾失敗";
inline constexpr std::string_view kDirectoryNotAllowedMessage = "該資料夾不在應用程式允許的範圍內";

// The fixed capability record of the native back end.
Json runtime_capabilities();

Result<Json> get_runtime_capabilities_command(CommandContext& ctx);
// `path`: an allowed file, shown selected in the file manager.
Result<Json> reveal_file_command(CommandContext& ctx);
// `path`: an allowed folder, opened in the file manager.
Result<Json> open_directory_command(CommandContext& ctx);
// `url`: opened with the system's default handler in its normalised form.
Result<Json> open_external_url_command(CommandContext& ctx);

}  // namespace kestrova
