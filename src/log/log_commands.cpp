#include "log/log_commands.h"

#include "log/emit.h"

namespace kestrova::log {

Result<Json> runtime_log_command(CommandContext& ctx) {
  const auto& events = ctx.args.events();
  constexpr std::string_view kInvalidBatch = "診斷事件格式無效";
  if (events.size() > 64) return fail("INVALID_ARGUMENT", kInvalidBatch);
  for (const auto& e : events) {
    if (!e.is_valid()) return fail("INVALID_ARGUMENT", kInvalidBatch);
  }
  for (const auto& e : events) emit_event(e, kSourceRenderer);
  return Json(nullptr);
}

}  // namespace kestrova::log
