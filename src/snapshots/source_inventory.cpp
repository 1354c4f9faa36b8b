/*
 * Checks recorded folders against the disk and reports which of them can be relied on to find
 * sidecars. Both inventory builders send each source through the same identity check, and a
 * verified entry carries an open handle to the folder that was compared. One builder also loads
 * the directory grants and requires each to match a verified source; the other ignores grants but
 * tells folders that are gone from those merely in doubt. A single doubtful folder makes the whole
 * inventory incomplete.
 */
#include "snapshots/source_inventory.h"

#include <memory>
#include <mutex>
#include <optional>

#include "fs/handle_open.h"
#include "fs/path_parts.h"
#include "core/try.h"

namespace kestrova::snapshots {
namespace {

// Changed means the folder was opened and identified but failed a comparison; NotVerified means
// the check stopped earlier, so nothing is known about it.
enum class FolderState { Verified, Changed, NotVerified };

struct CheckedFolder {
  FolderState state = FolderState::NotVerified;
  fs::SharedFd handle;                        // kept for a verified folder
  std::optional<fs::DirectoryIdentity> now;  // the folder's identity when it could be read
};

// Opens a recorded folder as a storage folder and compares it with its record.
CheckedFolder check_recorded_folder(fs::FsCore& fs, const std::string& path, const fs::DirectoryIdentity& recorded) {
  CheckedFolder checked;
  auto storage = fs.open_storage_directory(path);
  // Each early return leaves the state at NotVerified and the identity empty, so a failed open is
  // never reported as a changed folder.
  if (!storage) return checked;
  auto handle = fs::open_directory_unprotected(*storage, *fs.protected_table());
  if (!handle || !fs.reject_protected_handle(handle->get())) return checked;
  auto identity = fs::file_identity(handle->get());
  if (!identity) return checked;
  checked.now = *identity;
  // Three things must agree: the opened path, the recorded identity, and what the path leads to
  // when asked again after the open. The last one catches a folder swapped while it was being
  // opened.
  if (!fs::same_path(*storage, path) || *identity != recorded ||
      !fs::directory_matches_handle(path, handle->get(), *fs.protected_table())) {
    checked.state = FolderState::Changed;
    return checked;
  }
  checked.state = FolderState::Verified;
  checked.handle = std::make_shared<const fs::UniqueFd>(std::move(*handle));
  return checked;
}

// A source's entry, verified with a handle when its folder is still the one recorded; an opaque
// source stays unverified.
SourceInventoryEntry verified_entry(fs::FsCore& fs, const ProvenanceSource& source) {
  SourceInventoryEntry entry{source.path, SourceState::Unverified, {}};
  if (source.opaque) return entry;
  CheckedFolder checked = check_recorded_folder(fs, source.path, source.identity);
  if (checked.state == FolderState::Verified) {
    entry.state = SourceState::Verified;
    entry.handle = std::move(checked.handle);
  }
  return entry;
}

}  // namespace

// The grants' operation mutex is held from loading to the last comparison. Sources are listed even
// when the result is already known to be incomplete.
Result<SourceInventory> collect_source_inventory(fs::FsCore& fs, fs::DirectoryGrants& grants,
                                                 std::span<const ProvenanceSource> sources) {
  std::lock_guard lock(grants.operation_mutex());
  auto loaded = TRY(fs::load_grant_document(grants));

  SourceInventory inventory;
  inventory.grantCount = loaded.size();
  inventory.grantLimitExceeded = loaded.size() > kMaxExaminedGrants;
  // With 10001 grants this starts false, so the sources are still checked below but the grant loop
  // examines none.
  bool complete = !inventory.grantLimitExceeded;

  for (const ProvenanceSource& source : sources) {
    SourceInventoryEntry entry = verified_entry(fs, source);
    complete = complete && entry.state == SourceState::Verified;
    inventory.sources.push_back(std::move(entry));
  }

  const std::size_t examined = std::min(loaded.size(), kMaxExaminedGrants);
  for (std::size_t i = 0; i < examined && complete; ++i) {
    const fs::DirectoryGrant& grant = (loaded)[i];
    // A grant without a recorded identity cannot be compared with any source, so it alone makes
    // the inventory incomplete.
    if (!grant.identity) {
      complete = false;
      break;
    }
    CheckedFolder checked = check_recorded_folder(fs, grant.path, *grant.identity);
    bool covered = checked.state == FolderState::Verified &&
                   std::any_of(sources.begin(), sources.end(), [&](const ProvenanceSource& source) {
                     // The identity is dereferenced only because Verified was tested first, a
                     // state that is set after the identity is filled in. Path and identity must
                     // both match the same source.
                     return !source.opaque && fs::same_path(source.path, grant.path) && source.identity == *checked.now;
                   });
    complete = covered;
  }
  inventory.complete = complete;
  return inventory;
}

// Answers true only on proof: nothing at the path, or a folder there with another identity. Each
// failure to look, open or identify gives false, which keeps the source Unverified.
bool source_gone(const ProvenanceSource& source) {
  auto there = fs::exists_nofollow(source.path);
  if (!there) return false;  // cannot tell: not gone
  if (!*there) return true;
  auto folder = fs::open_directory_nofollow(source.path);
  if (!folder) return false;
  auto identity = fs::file_identity(folder->get());
  return identity && *identity != source.identity;
}

SourceInventory verify_register_sources(fs::FsCore& fs, std::span<const ProvenanceSource> sources) {
  SourceInventory inventory;
  inventory.complete = true;
  for (const ProvenanceSource& source : sources) {
    SourceInventoryEntry entry = verified_entry(fs, source);
    if (entry.state != SourceState::Verified && !source.opaque && source_gone(source)) entry.state = SourceState::Gone;
    inventory.complete = inventory.complete && entry.state != SourceState::Unverified;
    inventory.sources.push_back(std::move(entry));
  }
  return inventory;
}

}  // namespace kestrova::snapshots
