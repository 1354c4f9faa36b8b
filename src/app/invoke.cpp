/*
 * Takes each page call to its handler: plug-ins are asked first, and what they do not claim goes
 * to the dispatcher, with an arrival record and a watch around it.
 */
#include "app/invoke.h"

#include <algorithm>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "log/emit.h"
#include "log/ipc_watch.h"
#include "update/plugin_commands.h"

namespace kestrova {

bool is_permitted_command(std::string_view name) noexcept {
  if (find_command(name) != nullptr) return true;
  return std::find(kPluginCommands.begin(), kPluginCommands.end(), name) != kPluginCommands.end();
}

std::string unknown_command_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

std::string not_allowed_text(std::string_view name) {
  return "command " + std::string(name) + " not allowed by the permission set";
}

bool invoke_command(App& app, std::string_view name, Json args, Reply reply, const ChannelSink& channels) {
  // Plug-ins answer their own commands; the application's command records are not theirs.
  if (update::run_plugin_command(app, name, args, reply, channels)) return true;
  // These three skip the arrival record and the watch, so a log call from the page does not add a
  // record of its own arrival.
  if (name == "dev_log" || name == "runtime_log" || name == "runtime_heartbeat") {
    return dispatch_command(app, name, std::move(args), reply);
  }

  std::optional<std::string> operation_id;
  // Read before `args` is moved into the dispatcher; an id that is missing or not a string is left
  // out without failing the call.
  if (args.is_object()) {
    auto it = args.find("diagnosticOperationId");
    if (it != args.end() && it->is_string()) operation_id = it->get<std::string>();
  }
  log::Event arrival("ipc", "start");
  arrival.stage = std::string(name);
  arrival.operationId = operation_id;
  log::emit_event(std::move(arrival));

  auto watch = log::begin_dispatch_watch(name, operation_id);
  bool handled = dispatch_command(app, name, std::move(args), reply);
  // Marks the end of the dispatch, not the command's success: a framed command may still be queued
  // or running here.
  if (watch) log::finish_ipc_watch(*watch, true);
  return handled;
}

}  // namespace kestrova
