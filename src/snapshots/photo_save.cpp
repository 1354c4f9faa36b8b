/*
 * Writes a photo's bytes into an allowed folder and reports what was done. save_photo holds the
 * write lock over the whole operation: it refuses targets in the image store, lets
 * write_photo_file register the provenance and replace the file, and then marks the registered
 * names as published. That order matters, since the references must be on record before the bytes
 * that may name them appear. Errors found after the file is in place are answered as an uncertain
 * commit, not as a failed write.
 */
#include "snapshots/photo_save.h"

#include "core/text.h"
#include "fs/error_mapping.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "fs/path_rules.h"
#include "receipts/receipt_commit.h"
#include "receipts/sidecar_path.h"
#include "snapshots/messages.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::snapshots {
namespace {

// The view borrows the bytes without copying, so they must outlive the context that holds it.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Links are followed, so a link to a folder counts as a folder; a failed lookup answers false,
// which lets a target that does not exist yet go on.
bool names_existing_folder(std::string_view path) {
  auto followed = fs::metadata_of_path(path, /*follow=*/true);
  return followed && followed->kind == fs::ObjectKind::Directory;
}

// Whether a regular file of that name is there now; anything else at the name is refused.
Result<bool> existing_regular_file(fs::FsCore& fs, int folder, std::string_view name) {
  auto entry = fs::metadata_at(folder, name);
  if (!entry) {
    if (entry.error().is(fs::IoErrorKind::NotFound)) return false;
    return std::unexpected(fs::map_io_error(entry.error()));
  }
  if (entry->kind != fs::ObjectKind::Regular) return fail(codes::kInvalidArgument, messages::kTargetNotRegular);
  TRY(fs.open_file_in(folder, name));
  return true;
}

}  // namespace

Json photo_save_json(const PhotoSaveResult& result) {
  Json out = Json::object();
  out["absolutePath"] = result.absolutePath;
  out["fileName"] = result.fileName;
  out["overwritten"] = result.overwritten;
  return out;
}

Status photo_write_result(const fs::ReplaceResult& result, std::optional<fs::ReplaceStep> reached) {
  switch (result.outcome) {
    case fs::ReplaceOutcome::Committed:
      return {};
    case fs::ReplaceOutcome::PublishedUnconfirmed:
      return fail(codes::kStorageCommitUncertain, messages::kPhotoReplacedUnconfirmed);
    case fs::ReplaceOutcome::Failed:
      break;
  }
  // Only the publication (the step after Flushed) can meet an existing name.
  if (reached == fs::ReplaceStep::Flushed && result.error->is(fs::IoErrorKind::AlreadyExists)) {
    return fail(codes::kPhotoWriteFailed, messages::kPhotoExists);
  }
  // A Failed outcome must carry an error, because it is dereferenced here without a test.
  return std::unexpected(fs::map_io_error(*result.error));
}

Result<PhotoSaveResult> write_photo_file(WriteProvenanceContext& context, receipts::FolderRooms& rooms,
                                         std::string_view path, bool overwrite) {
  fs::FsCore& fs = context.fs;
  auto checked = TRY(fs::validate_absolute_path(path));
  auto name = receipts::path_file_name(checked);
  if (!name || !is_valid_utf8(*name)) return fail(codes::kInvalidArgument, messages::kTargetNameInvalid);
  if (names_existing_folder(checked)) return fail(codes::kInvalidArgument, messages::kTargetIsFolder);
  if (!fs.is_allowed(checked)) return fail(codes::kDirectoryNotAllowed, messages::kTargetNotAllowed);

  auto parent = receipts::path_parent(checked);
  if (!parent) return fail(codes::kInvalidArgument, messages::kTargetNameInvalid);
  auto root = TRY(fs.resolve_allowed_root(*parent));
  auto folder = TRY(fs::open_relative_directories(fs, root.root->get(), root.rest, /*create=*/true));
  TRY(fs.reject_protected_handle(folder.get()));

  // An existing file is only noted here. With overwrite off it is refused later, when publication
  // meets the name, and photo_write_result turns that into the photo-exists answer.
  auto overwritten = TRY(existing_regular_file(fs, folder.get(), *name));
  TRY(register_write_provenance(context, folder.get(), checked));
  // The folder is tested again because the provenance step ran since the first test.
  TRY(fs.reject_protected_handle(folder.get()));

  // Taken before the replacement, so that record_name can receive the folder's state from before
  // this write.
  const auto unwritten = receipts::folder_fingerprint(folder.get());
  std::optional<fs::ReplaceStep> reached;
  auto replaced = fs::replace_file_in_dir(folder.get(), *name, context.content, overwrite,
                                          [&](fs::ReplaceStep step) { reached = step; });
  TRY(photo_write_result(replaced, reached));
  rooms.record_name(folder.get(), unwritten, *name, /*added=*/!overwritten);
  // The new bytes are already in place, so a path that is no longer allowed makes the commit
  // uncertain instead of refused.
  if (!fs.is_allowed(checked)) return fail(codes::kStorageCommitUncertain, messages::kPhotoPathChanged);
  return PhotoSaveResult{std::move(checked), std::move(*name), overwritten};
}

Result<PhotoSaveResult> save_photo(fs::FsCore& fs, const PhotoSnapshots& snapshots, SnapshotProvenance& provenance,
                                   receipts::ReceiptWrites& writes, const std::optional<std::string>& write_id,
                                   std::string_view path, std::span<const std::uint8_t> bytes, bool overwrite) {
  return writes.with_write_lock(write_id, [&](const receipts::WriteLockScope& scope) -> Result<PhotoSaveResult> {
    auto checked = TRY(fs::validate_absolute_path(path));
    // The processing-image store is never written through this command.
    if (snapshots.contains_path(checked)) return fail(codes::kInvalidArgument, messages::kStoreNotWritable);
    WriteProvenanceContext context{fs, snapshots, provenance, scope, as_text(bytes), {}};
    auto saved = TRY(write_photo_file(context, writes.folder_rooms(), checked, overwrite));
    // Runs only after a successful write and still inside the lock, so a write that returned an
    // error leaves its names unmarked.
    if (!provenance.mark_published(scope, context.names)) {
      return fail(codes::kStorageCommitUncertain, receipts::messages::kReferencesUnconfirmed);
    }
    return saved;
  });
}

}  // namespace kestrova::snapshots
