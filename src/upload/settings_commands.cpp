#include "upload/settings_commands.h"

#include <filesystem>

#include "app/app.h"
#include "platform/app_folders.h"
#include "fs/fs_core.h"
#include "fs/settings_store.h"
#include "upload/credential_errors.h"
#include "upload/settings_migration.h"
#include "core/try.h"

namespace kestrova::upload {
namespace {

// The former settings folder that appeared after the setup is protected before its file is
// read, as the setup protects one that exists at the start: registered by its path, bound and
// walked. One that is protected already is left as it is.
Status protect_former_settings_folder(App& app, const fs::SettingsPaths& paths) {
  if (!paths.former) return {};
  const std::string folder = std::filesystem::path(paths.former->path()).parent_path().string();
  if (app.states().fs_core->protected_table()->registered(folder)) return {};
  if (!app.states().fs_core->protect_existing_directory(folder)) {
    return fail(codes::kConfigReadFailed, messages::kSettingsUnreadable);
  }
  return {};
}

Result<fs::SettingsPaths> resolve_settings_paths(App& app) {
  std::expected<std::string, std::string> resolved = std::unexpected(std::string("HOME / XDG_DATA_HOME"));
  if (auto folder = application_data_folder()) resolved = folder->string();
  auto paths = TRY(fs::settings_paths(resolved, app.states().fs_core));
  TRY(protect_former_settings_folder(app, paths));
  return paths;
}

const fs::SettingsStore* former_of(const fs::SettingsPaths& paths) {
  return paths.former ? &*paths.former : nullptr;
}

// Resolves both locations and migrates a key left in either file before the command's work.
Result<fs::SettingsPaths> load_settings_store(App& app) {
  auto paths = TRY(resolve_settings_paths(app));
  TRY(open_settings_migrating(*app.states().credentials, paths.current, former_of(paths)));
  return paths;
}

}  // namespace

Result<Json> load_settings_command(CommandContext& ctx) {
  auto paths = TRY(load_settings_store(ctx.app));
  auto text = TRY(load_settings(*ctx.app.states().credentials, paths.current));
  if (!text) return Json(nullptr);
  return Json(std::string((text)->view()));
}

Result<Json> save_settings_command(CommandContext& ctx) {
  auto paths = TRY(load_settings_store(ctx.app));
  SecretBuffer text = SecretBuffer::adopt(ctx.args.text("json"));
  TRY(save_settings(*ctx.app.states().credentials, paths.current, text.view()));
  return Json(nullptr);
}

Result<Json> set_upload_credential_command(CommandContext& ctx) {
  SecretBuffer key = SecretBuffer::adopt(ctx.args.text("secret"));
  auto paths = TRY(resolve_settings_paths(ctx.app));
  TRY(set_upload_credential(*ctx.app.states().credentials, paths.current, former_of(paths), key.view()));
  return Json(nullptr);
}

Result<Json> delete_upload_credential_command(CommandContext& ctx) {
  auto paths = TRY(resolve_settings_paths(ctx.app));
  TRY(delete_upload_credential(*ctx.app.states().credentials, paths.current, former_of(paths)));
  return Json(nullptr);
}

}  // namespace kestrova::upload
