#pragma once
// The updater plug-in's state: the settings it checks and verifies with, the file an
// install replaces, and the restart that an install asked for.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "update/update_settings.h"

namespace kestrova {
class App;
}

namespace kestrova::update {

class UpdaterPlugin {
 public:
  // An empty `install_target` means the running executable.
  explicit UpdaterPlugin(UpdaterSettings settings, std::filesystem::path install_target = {});

  const UpdaterSettings& settings() const { return settings_; }
  Result<std::filesystem::path> install_target() const;

  // Recorded by an install with a restart, before the exit request; read once the event
  // loop has ended.
  void request_restart(std::filesystem::path installed);
  std::optional<std::filesystem::path> restart_target() const;

 private:
  UpdaterSettings settings_;
  std::filesystem::path install_target_;
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> restart_;
};

// The plug-in as the setup hook adds it: the build's updater settings. Test builds take
// KESTROVA_TEST_UPDATE_ENDPOINT, _PUBKEY, _CA and _TARGET from the environment instead
// when the endpoint is set.
std::unique_ptr<UpdaterPlugin> make_updater_plugin();

// Called after the event loop has ended: when an install asked for a restart, replaces
// this process with the installed program, given `arguments` after its own path. Returns
// when none was asked for or the program could not be started.
void restart_if_requested(App& app, const std::vector<std::string>& arguments);

}  // namespace kestrova::update
