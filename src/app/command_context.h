#pragma once
// What a command's work receives: the application handle, its checked arguments and,
// for calls through the storage frame, the lane and operation id.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_args.h"
#include "core/command_error.h"
#include "core/json.h"
#include "core/native_io.h"

namespace kestrova {

class App;

struct CommandContext {
  App& app;
  const CommandArgs& args;
  std::string_view command;
  std::string operation_id;    // empty outside the frame
  std::optional<Lane> lane;    // none outside the frame
  // Set by a framed body whose call goes on after the lane's permits are returned (a network
  // wait that must not hold the lane); its result becomes the call's answer.
  std::move_only_function<Result<Json>()> after_lane;
};

// The work of one command. Runs inline for synchronous commands, on the blocking pool
// otherwise.
using CommandWork = Result<Json> (*)(CommandContext&);

}  // namespace kestrova
