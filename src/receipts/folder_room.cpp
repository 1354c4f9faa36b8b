#include "receipts/folder_room.h"

#include "fs/folder_listing.h"
#include "receipts/metadata_scan_entry.h"

namespace kestrova::receipts {

Status check_room_for_new_sidecar(int folder, const ScanLimits& limits) {
  auto listing = fs::FolderListing::open(folder);
  if (!listing) return scan_incomplete();
  std::uint64_t entries = 0;
  std::uint64_t sidecars = 0;
  while (true) {
    auto item = listing->next();
    if (!item) return scan_incomplete();
    if (!*item) return {};
    if (++entries >= limits.maxDirectoryEntries) return folder_entry_limit_reached();
    if (classify_sidecar_name((*item)->name) != SidecarNameKind::Sidecar) continue;
    if (++sidecars >= limits.maxSidecars) return fail(codes::kReceiptLimitReached, messages::kFolderFull);
  }
}

}  // namespace kestrova::receipts
