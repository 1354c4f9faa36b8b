/*
 * Serves two page commands: one passes a batch of events on to the log, the other records a
 * heartbeat and reports the detailed-logging flag.
 */
#include "log/log_commands.h"

#include "log/emit.h"
#include "log/heartbeat.h"
#include "log/log_handle.h"

namespace kestrova::log {

Result<Json> runtime_log_command(CommandContext& ctx) {
  const auto& events = ctx.args.events();
  constexpr std::string_view kInvalidBatch = "診斷事件格式無效";
  if (events.size() > 64) return fail(codes::kInvalidArgument, kInvalidBatch);
  for (const auto& e : events) {
    if (!e.is_valid()) return fail(codes::kInvalidArgument, kInvalidBatch);
  }
  // Emitting waits for a second pass, so one invalid event keeps the whole batch out, including
  // those before it.
  for (const auto& e : events) emit_event(e, kSourceRenderer);
  return Json(nullptr);
}

}  // namespace kestrova::log

namespace kestrova::log {

Result<Json> runtime_heartbeat_command(CommandContext& ctx) {
  record_heartbeat(ctx.args.boolean("visible"));
  Json answer = Json::object();
  answer["detailed"] = detailed_logging().load(std::memory_order_relaxed);
  return answer;
}

}  // namespace kestrova::log
