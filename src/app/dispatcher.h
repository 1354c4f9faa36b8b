#pragma once
// Matches a command name against the table and runs it: synchronous commands inline,
// the others as tasks (storage commands through the lane frame).

#include <string_view>

#include "core/answer.h"
#include "app/command_table.h"
#include "core/json.h"

namespace kestrova {

class App;

// False for a name that is not a command; `reply` is then not called. The arguments are
// checked and extracted once, here.
bool dispatch_command(App& app, std::string_view name, Json args, const Reply& reply);

// The lane frame of a storage command, run in the command's task (the dispatcher's way for
// framed commands, open to tests and benchmarks of the frame).
void run_native_io_command(App& app, const CommandSpec& spec, Json args, Reply reply);

}  // namespace kestrova
