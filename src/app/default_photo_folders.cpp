/*
 * Chooses the default photo folders and registers them at start-up. The two choosing functions
 * work only from the existence flags they are given; photo_folder_exists does the disk lookup, and
 * register_default_photo_directories joins the two.
 */
#include "app/default_photo_folders.h"

#include "fs/metadata.h"
#include "snapshots/snapshot_provenance.h"

namespace kestrova {

std::vector<std::filesystem::path> default_photo_directories(const std::filesystem::path& pictures,
                                                             bool current_exists, bool former_exists) {
  if (!current_exists && !former_exists) return {pictures / kCurrentPhotoFolder};
  std::vector<std::filesystem::path> folders;
  if (current_exists) folders.push_back(pictures / kCurrentPhotoFolder);
  if (former_exists) folders.push_back(pictures / kFormerPhotoFolder);
  return folders;
}

std::filesystem::path pick_default_photo_directory(const std::filesystem::path& pictures, bool current_exists,
                                                   bool former_exists) {
  // With both folders present the current one wins.
  if (!current_exists && former_exists) return pictures / kFormerPhotoFolder;
  return pictures / kCurrentPhotoFolder;
}

bool photo_folder_exists(const std::filesystem::path& path) {
  // A lookup that fails for whatever reason counts as a missing folder.
  return fs::metadata_of_path(path.string(), /*follow=*/true).has_value();
}

void register_default_photo_directories(ManagedStates& states, const std::filesystem::path& pictures) {
  // Both lookups finish before the loop, so registering one folder cannot alter the list.
  const bool current = photo_folder_exists(pictures / kCurrentPhotoFolder);
  const bool former = photo_folder_exists(pictures / kFormerPhotoFolder);
  for (const auto& folder : default_photo_directories(pictures, current, former)) {
    (void)states.receipt_writes->with_write_lock(
        std::nullopt, [&](const receipts::WriteLockScope& scope) -> Result<std::string> {
          // Runs while the write lock is held, because the registrar is tied to that lock's scope.
          return fs::validate_default_save_directory(*states.fs_core, folder.string(),
                                                     snapshots::source_registrar(*states.snapshot_provenance, scope));
        });
  }
}

}  // namespace kestrova
