#pragma once
// Matches a command name against the table and runs it: synchronous commands inline,
// the others as tasks (storage commands through the lane frame).

#include <string_view>

#include "core/answer.h"
#include "app/command_table.h"
#include "core/json.h"

namespace kestrova {

class App;

// False for a name that is not a command; `reply` is then not called.
bool dispatch_command(App& app, std::string_view name, const Json& args, const Reply& reply);

// The lane frame of a storage command, run in the command's task.
void run_native_io_command(App& app, const CommandSpec& spec, const Json& args, Reply reply);

}  // namespace kestrova
