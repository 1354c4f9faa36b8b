// The bounded inventory of the processing-image folder. One bad entry is counted and the
// walk goes on; only failures at the root end it with an error.

#include <algorithm>
#include <limits>

#include "core/try.h"
#include "fs/folder_listing.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "fs/ofd_lock.h"
#include "fs/path_parts.h"
#include "snapshots/file_identity.h"
#include "snapshots/messages.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/snapshot_name.h"

namespace kestrova::snapshots {
namespace {

auto store_unusable() { return fail(codes::kStorageUnavailable, messages::kStoreUnusable); }

// Partial: a copy being filled, or left by a creation that was killed (the next creation
// removes it); it is no snapshot and no doubt about one.
enum class EntryVerdict { Snapshot, Partial, Unrecognized, Unsafe, Unreadable };

// Measures one entry: listed metadata, an open handle under a shared lock, and a second
// open, all of which must agree before the entry is trusted.
EntryVerdict examine_entry(int root, const std::string& name, SnapshotNameParts& parts, std::uint64_t& size) {
  auto listed = fs::metadata_at(root, name);
  if (!listed) return EntryVerdict::Unreadable;
  if (listed->kind != fs::ObjectKind::Regular || listed->links != 1) return EntryVerdict::Unsafe;
  auto parsed = parse_snapshot_name(name);
  if (!parsed) return is_partial_snapshot_name(name) ? EntryVerdict::Partial : EntryVerdict::Unrecognized;
  auto file = fs::open_regular_file_at(root, name);
  if (!file) return EntryVerdict::Unreadable;
  auto locked = fs::OfdLock::try_lock_shared(file->get());
  if (!locked || !*locked) return EntryVerdict::Unreadable;
  auto opened = fs::metadata_of(file->get());
  if (!opened) return EntryVerdict::Unreadable;
  if (!same_snapshot_file(*listed, *opened)) return EntryVerdict::Unsafe;
  auto again = fs::open_regular_file_at(root, name);
  if (!again) return EntryVerdict::Unreadable;
  auto reopened = fs::metadata_of(again->get());
  again->reset();
  auto still = fs::metadata_of(file->get());
  if (!reopened || !still) return EntryVerdict::Unreadable;
  if (!same_snapshot_file(*opened, *reopened) || !same_snapshot_file(*opened, *still)) return EntryVerdict::Unsafe;
  parts = std::move(*parsed);
  size = opened->size;
  return EntryVerdict::Snapshot;
}

}  // namespace

Result<ProcessingImageInventory> PhotoSnapshots::list_processing_images(std::uint64_t limit) const {
  const std::uint64_t effective = std::min(limit, kInventoryLimit);
  TRY(verify_root());
  auto before = fs::metadata_of(root_handle_.get());
  if (!before) return store_unusable();
  auto listing = fs::FolderListing::open(root_handle_.get());
  if (!listing) return store_unusable();

  ProcessingImageInventory inventory;
  while (true) {
    auto step = listing->next();
    if (step && !*step) break;
    if (inventory.entriesExamined == effective) {
      inventory.limitReached = true;
      break;
    }
    ++inventory.entriesExamined;
    if (!step) {
      // The listing cannot go on after a failed read.
      ++inventory.unreadableEntries;
      break;
    }
    const std::string name((*step)->name);
    SnapshotNameParts parts;
    std::uint64_t size = 0;
    switch (examine_entry(root_handle_.get(), name, parts, size)) {
      case EntryVerdict::Partial:
        break;
      case EntryVerdict::Unrecognized:
        ++inventory.unrecognizedEntries;
        break;
      case EntryVerdict::Unsafe:
        ++inventory.unsafeEntries;
        break;
      case EntryVerdict::Unreadable:
        ++inventory.unreadableEntries;
        break;
      case EntryVerdict::Snapshot:
        if (size > std::numeric_limits<std::uint64_t>::max() - inventory.totalBytes) {
          ++inventory.unreadableEntries;
          break;
        }
        inventory.totalBytes += size;
        inventory.snapshots.push_back(
            ManagedSnapshot{fs::join_path(root_, name), std::move(parts.receiptId), parts.contentRevision, size});
        break;
    }
  }

  TRY(verify_root());
  auto after = fs::metadata_of(root_handle_.get());
  if (!after) return store_unusable();
  inventory.changed = before->modified_nanos != after->modified_nanos;
  inventory.snapshotCount = inventory.snapshots.size();
  inventory.complete = inventory.unrecognizedEntries == 0 && inventory.unsafeEntries == 0 &&
                       inventory.unreadableEntries == 0 && !inventory.limitReached && !inventory.changed;
  // All paths share the root, so their order is the byte order of the names.
  std::sort(inventory.snapshots.begin(), inventory.snapshots.end(),
            [](const ManagedSnapshot& a, const ManagedSnapshot& b) { return a.path < b.path; });
  return inventory;
}

}  // namespace kestrova::snapshots
