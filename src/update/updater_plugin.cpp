/*
 * Keeps what an update needs until shutdown and carries out the restart that follows. An install
 * leaves the new program's path through request_restart, and restart_if_requested later reads it
 * and replaces the process. The mutex guards that path alone, because the settings and the install
 * target do not change after construction.
 */
#include "update/updater_plugin.h"

#include <cstdlib>

#include "app/app.h"
#include "log/emit.h"
#include "update/updater.h"

namespace kestrova::update {
namespace {

constexpr auto kRestartFailureFlush = std::chrono::milliseconds(250);

#ifdef KESTROVA_TEST_BUILD
// getenv gives null for an unset variable, which std::string must not be built from, so unset and
// empty both come back as "".
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
#endif

}  // namespace

UpdaterPlugin::UpdaterPlugin(UpdaterSettings settings, std::filesystem::path install_target)
    : settings_(std::move(settings)), install_target_(std::move(install_target)) {}

Result<std::filesystem::path> UpdaterPlugin::install_target() const {
  if (!install_target_.empty()) return install_target_;
  return running_executable();
}

void UpdaterPlugin::request_restart(std::filesystem::path installed) {
  std::lock_guard lock(mutex_);
  restart_ = std::move(installed);
}

std::optional<std::filesystem::path> UpdaterPlugin::restart_target() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

std::unique_ptr<UpdaterPlugin> make_updater_plugin() {
#ifdef KESTROVA_TEST_BUILD
  // The other three variables are read only when this one has a value.
  if (std::string endpoint = environment("KESTROVA_TEST_UPDATE_ENDPOINT"); !endpoint.empty()) {
    UpdaterSettings settings;
    settings.endpoints = {endpoint};
    settings.pubkey = environment("KESTROVA_TEST_UPDATE_PUBKEY");
    settings.test_ca_bundle = environment("KESTROVA_TEST_UPDATE_CA");
    // An unset target becomes an empty path, which install_target() resolves to the running
    // executable.
    return std::make_unique<UpdaterPlugin>(std::move(settings), environment("KESTROVA_TEST_UPDATE_TARGET"));
  }
#endif
  return std::make_unique<UpdaterPlugin>(build_updater_settings());
}

void restart_if_requested(App& app, const std::vector<std::string>& arguments) {
  if (!app.states().updater) return;
  auto target = app.states().updater->restart_target();
  if (!target) return;
  // The program's own path goes first as argv[0], so `arguments` must come without it.
  std::vector<std::string> argv{target->string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // A successful replacement does not come back, so everything below is the failure path.
  auto failed = restart_executable(*target, argv);
  log::Event record("shutdown", "failure");
  record.stage = "update_restart";
  if (!failed) record.errorCode = failed.error().code;
  log::emit_event(std::move(record));
  log::flush_runtime_log(kRestartFailureFlush);
}

}  // namespace kestrova::update
