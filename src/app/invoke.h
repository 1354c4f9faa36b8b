#pragma once
// The one entry through which a page call reaches the back end: the permission set and
// the invoke hook around the dispatcher.

#include <array>
#include <string_view>

#include "core/answer.h"
#include "core/channel.h"
#include "core/json.h"

namespace kestrova {

class App;

// Plug-in commands the page may call besides the 46 commands.
inline constexpr std::array<std::string_view, 4> kPluginCommands = {
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|install", "plugin:resources|close"};

// True for the 46 command names and the four plug-in commands (exactly 50 names).
bool is_permitted_command(std::string_view name) noexcept;

// Runs one call the way the page makes it. A plug-in command goes to its plug-in, which may
// send messages to the page's channels through `channels`. Any other call is logged on
// arrival, watched during its dispatch and handed to the dispatcher. `args` is the call's
// argument object. Returns false when no command of that name exists here; the caller then
// answers with its own "unknown command" text. Otherwise `reply` is called exactly once,
// inline for synchronous commands.
bool invoke_command(App& app, std::string_view name, Json args, Reply reply,
                    const ChannelSink& channels = {});

// The framework's text for a name that is not a command.
std::string unknown_command_text(std::string_view name);
// The framework's text for a name outside the permission set.
std::string not_allowed_text(std::string_view name);

}  // namespace kestrova
