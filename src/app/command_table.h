#pragma once
// The table of all 46 commands: mode, lane, argument keys and types, and their work.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/command_args.h"
#include "app/command_context.h"
#include "core/native_io.h"

namespace kestrova {

enum class CommandMode : std::uint8_t { Sync, Async };

// How a command reaches its lane: not at all, a fixed lane, or "scoped_write" when a
// writeId is present and "independent_write" when not.
enum class LaneRule : std::uint8_t { None, Fixed, ByWriteId };

struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  LaneRule lane_rule;
  Lane lane;  // meaningful for LaneRule::Fixed
  std::vector<ArgSpec> args;
  CommandWork work;
};

const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name) noexcept;

}  // namespace kestrova
