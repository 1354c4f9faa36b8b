#pragma once
// The update commands of the page: the update configuration and the pause of native work
// before an install.

#include <chrono>

#include "app/command_context.h"

namespace kestrova::update {

inline constexpr std::chrono::seconds kInstallDrainLimit{30};
inline constexpr std::string_view kUpdateBusyMessage = "辨識工作尚未結束，請稍後更新";

// {"version","supported","configured"} for the given "updater" plug-in entry.
Json update_info(const Json& updater_entry);

// Waits up to `limit` for the OCR jobs to end and the PaddleOCR worker to stop, then flushes
// the runtime log. UPDATE_BUSY when the limit passes first (nothing cancelled, no flush).
Status prepare_update_install(App& app, std::chrono::steady_clock::duration limit);

Result<Json> get_app_update_info_command(CommandContext& ctx);
Result<Json> prepare_app_update_install_command(CommandContext& ctx);

}  // namespace kestrova::update
