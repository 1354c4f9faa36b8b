#pragma once
// Argument extraction by key, checked against a command's declared keys and types before
// any work runs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "log/event.h"

namespace kestrova {

enum class ArgType : std::uint8_t { Text, U64, U32, Bool, Bytes, WorkToken, Events };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional;
};

// The checked arguments of one call. Accessors only serve keys the command declared.
class CommandArgs {
 public:
  CommandArgs() = default;

  std::optional<std::string> opt_text(std::string_view key) const;
  std::string text(std::string_view key) const { return opt_text(key).value_or(std::string()); }
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const { return opt_u64(key).value_or(0); }
  bool boolean(std::string_view key) const;
  bool has(std::string_view key) const;
  const Json* raw(std::string_view key) const;  // null when absent
  // A Bytes argument as one byte value, whichever form the call used; empty when absent.
  std::span<const std::uint8_t> bytes(std::string_view key) const;
  const std::vector<log::Event>& events() const { return events_; }

 private:
  friend std::optional<std::string> extract_command_args(std::string_view, std::span<const ArgSpec>, Json,
                                                         CommandArgs&);
  Json values_ = Json::object();
  std::vector<log::Event> events_;
};

// Checks and extracts the declared keys in order, moving their values out of `args` (a
// photo's bytes are not copied). On failure gives the framework's text error naming the
// command and the key.
std::optional<std::string> extract_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                                Json args, CommandArgs& out);

}  // namespace kestrova
