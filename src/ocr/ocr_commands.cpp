#include "ocr/ocr_commands.h"

#include "app/app.h"
#include "ocr/providers.h"

namespace kestrova::ocr {

Result<Json> get_supported_ocr_providers_command(CommandContext&) {
  auto providers = included_ocr_providers();
  std::string listed = "[";
  for (std::size_t i = 0; i < providers.size(); ++i) {
    if (i) listed += ", ";
    listed += "\"" + providers[i] + "\"";
  }
  listed += "]";
  log_paddle_diagnostic("get_supported_ocr_providers -> " + listed);
  Json out = Json::array();
  for (auto& p : providers) out.push_back(std::move(p));
  return out;
}

Result<Json> cancel_ocr_command(CommandContext& ctx) {
  if (auto* jobs = ctx.app.states().ocr_jobs.get()) jobs->cancel_job(ctx.args.text("requestId"));
  return Json(nullptr);
}

Result<Json> cancel_all_ocr_command(CommandContext& ctx) {
  if (auto* jobs = ctx.app.states().ocr_jobs.get()) jobs->cancel_all_jobs();
  return Json(nullptr);
}

}  // namespace kestrova::ocr
