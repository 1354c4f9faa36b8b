#pragma once
// The plug-in commands the page may call besides the application's commands:
//   "plugin:updater|check"     {timeout?}                      -> null, or the offered release
//                                                                 with its resource id "rid"
//   "plugin:updater|download"  {onEvent, rid, timeout?}        -> the resource id of the
//                               verified bytes; Started, Progress and Finished go to onEvent
//   "plugin:updater|install"   {updateRid, bytesRid, restartAfterInstall?} -> null; with a
//                               restart, the orderly exit follows the answer
//   "plugin:resources|close"   {rid}                           -> null
// Timeouts are milliseconds. They take no part in the application's command log records.

#include <string_view>

#include "core/answer.h"
#include "core/channel.h"
#include "core/json.h"

namespace kestrova {
class App;
}

namespace kestrova::update {

inline constexpr std::string_view kResourceNotFoundMessage = "資源不存在或已關閉";

// False when `name` is not a plug-in command; otherwise `reply` is called exactly once
// (inline for argument errors and resources|close, else from the blocking pool).
bool run_plugin_command(App& app, std::string_view name, const Json& args, const Reply& reply,
                        const ChannelSink& channels);

}  // namespace kestrova::update
