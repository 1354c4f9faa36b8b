/*
 * Tells the page whether updates are configured and, before an install, waits for native work to
 * end and then flushes the log.
 */
#include "update/update_commands.h"

#include "app/app.h"
#include "log/emit.h"
#include "update/update_settings.h"

namespace kestrova::update {
namespace {

constexpr auto kInstallFlush = std::chrono::milliseconds(250);

}  // namespace

Json update_info(const Json& updater_entry) {
  return Json{{"version", KESTROVA_VERSION}, {"supported", true}, {"configured", is_updater_configured(updater_entry)}};
}

Status prepare_update_install(App& app, std::chrono::steady_clock::duration limit) {
  // Draining comes first so that what the ending jobs log can still be part of the flush.
  if (!drain_native_work(app, limit)) return fail(codes::kUpdateBusy, kUpdateBusyMessage);
  log::flush_runtime_log(kInstallFlush);
  return {};
}

Result<Json> get_app_update_info_command(CommandContext&) {
  return update_info(updater_plugin_config(build_updater_settings()));
}

Result<Json> prepare_app_update_install_command(CommandContext& ctx) {
  // A busy error leaves here through TRY; null means the page may go on to install.
  TRY(prepare_update_install(ctx.app, kInstallDrainLimit));
  return Json(nullptr);
}

}  // namespace kestrova::update
