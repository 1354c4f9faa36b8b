/*
 * Serves three folder requests from the page: proposing a default photo folder, granting a picked
 * one and making one ready for use. Each command function reads its arguments, calls the plain
 * function that does the work and turns the path into JSON with invalid UTF-8 replaced. Granting
 * and making ready both run under the receipt write lock and build their source registrar from
 * that lock's scope, so a source is recorded only while the lock is held.
 */
#include "app/directory_commands.h"

#include "app/app.h"
#include "platform/app_folders.h"
#include "app/default_photo_folders.h"
#include "core/text.h"
#include "fs/directory_grants.h"
#include "fs/handle_open.h"
#include "fs/path_rules.h"
#include "snapshots/snapshot_provenance.h"

namespace kestrova {
namespace {

auto ensure_failed() { return fail(codes::kStorageUnavailable, messages::kEnsureDirectoryFailed); }

}  // namespace

Result<std::string> ensure_directory(ManagedStates& states, const std::optional<std::string>& write_id,
                                     std::string_view path) {
  fs::FsCore& files = *states.fs_core;
  return states.receipt_writes->with_write_lock(
      write_id, [&](const receipts::WriteLockScope& scope) -> Result<std::string> {
        fs::RegisterSource register_source = snapshots::source_registrar(*states.snapshot_provenance, scope);
        // Comes before the folder is made, because the path must lie below a registered folder and
        // the restored grants belong to that set.
        TRY(fs::restore_directory_grants(*states.directory_grants, files, register_source));
        auto normalized = files.ensure_allowed_directory(path);
        if (!normalized) return normalized;
        // The handle stays open until the lambda returns, so the identity, the protected check and
        // the path comparison all concern one and the same folder.
        auto folder = TRY(files.open_allowed_directory(*normalized));
        auto identity = fs::file_identity(folder.get());
        if (!identity) return ensure_failed();
        TRY(register_source(*normalized, *identity));
        TRY(files.reject_protected_handle(folder.get()));
        // Compares the name with the open handle last: if the path has come to mean another folder
        // since it was opened, the caller gets an error and not a path.
        if (!fs::path_matches_handle(*normalized, folder.get())) return ensure_failed();
        return normalized;
      });
}

Result<std::optional<std::string>> choose_save_directory(App& app) {
  // No lock is held while the picker is open; the dialog lane admits one call at a time.
  App::FolderChooser chooser = app.folder_chooser();
  // With no chooser set the result is the same as a cancel: an empty optional, which is a success
  // and not an error.
  std::optional<std::string> chosen = chooser ? chooser() : std::nullopt;
  if (!chosen) return std::optional<std::string>();
  auto path = TRY(fs::validate_absolute_path(*chosen));
  ManagedStates& states = app.states();
  // The path is validated before the lock is taken, and the lock gets no write id because picking
  // a folder is not tied to a write session.
  auto granted = TRY(states.receipt_writes->with_write_lock(
      std::nullopt, [&](const receipts::WriteLockScope& scope) -> Result<std::string> {
        return fs::grant_directory(*states.directory_grants, *states.fs_core, path,
                                   snapshots::source_registrar(*states.snapshot_provenance, scope));
      }));
  return std::optional<std::string>(std::move(granted));
}

Result<std::string> get_default_picture_directory() {
  auto pictures = pictures_folder();
  if (!pictures) return fail(codes::kUnknown, messages::kPicturesUnresolved);
  const bool current = photo_folder_exists(*pictures / kCurrentPhotoFolder);
  const bool former = photo_folder_exists(*pictures / kFormerPhotoFolder);
  return pick_default_photo_directory(*pictures, current, former).string();
}

Result<Json> ensure_directory_command(CommandContext& ctx) {
  ManagedStates& states = ctx.app.states();
  std::optional<std::string> write_id = ctx.args.opt_text("writeId");
  auto path = TRY(ensure_directory(states, write_id, ctx.args.text("path")));
  // Outside a write session the page makes its folder ready for a capture to come: when the
  // framing locks (1-1.3 s before the trigger) and as the save's first native step. The worker of
  // the recognition that follows starts loading now (it needs about 0.6 s).
  if (!write_id && states.spare_ocr_worker) states.spare_ocr_worker->start_expected();
  return Json(replace_invalid_utf8(path));
}

Result<Json> choose_save_directory_command(CommandContext& ctx) {
  auto chosen = TRY(choose_save_directory(ctx.app));
  // A cancel reaches the page as a successful null, so it can be told apart from a failed grant.
  if (!chosen) return Json(nullptr);
  return Json(replace_invalid_utf8(*chosen));
}

Result<Json> get_default_picture_directory_command(CommandContext&) {
  auto folder = TRY(get_default_picture_directory());
  return Json(replace_invalid_utf8(folder));
}

}  // namespace kestrova
