#pragma once
// Commands that reach outside the window or describe the native side: the system file
// manager, the default URL handler and the capability record.

#include "core/command_context.h"

namespace kestrova {

inline constexpr std::string_view kOpenUrlFailedMessage = "無法開啟外部網址";

// The fixed capability record of the native back end.
Json runtime_capabilities();

Result<Json> get_runtime_capabilities_command(CommandContext& ctx);
// `url`: opened with the system's default handler in its normalised form.
Result<Json> open_external_url_command(CommandContext& ctx);

}  // namespace kestrova
