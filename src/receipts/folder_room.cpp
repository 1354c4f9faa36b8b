/*
 * Counts what a receipt folder holds and decides whether a write still fits. FolderRooms answers
 * from its map while the folder's fingerprint matches, else it lists the folder and reads the
 * sidecars on several threads. For a commit, contents() gives the state before, with_sidecar()
 * works out the state after, check_room() compares the two, and record() stores the new state once
 * the write is done. The mutex guards the map alone; the counting runs outside it.
 */
#include "receipts/folder_room.h"

#include <atomic>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "core/work_crew.h"
#include "fs/folder_listing.h"
#include "fs/path_parts.h"
#include "receipts/metadata_scan_entry.h"
#include "receipts/sidecar_read.h"

namespace kestrova::receipts {
namespace {

constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
constexpr unsigned kReadHelpers = 3;

// Sums that cannot wrap: a folder's totals stay far below the limit of the type.
std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return b > kUnbounded - a ? kUnbounded : a + b; }
// Stops at 0, where an unsigned difference would wrap to a huge total and make every later check
// fail.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : a - b; }

// The listing's whole answer: brackets, entries and the commas between them.
std::uint64_t listing_bytes(const FolderContents& contents) {
  // Three entries of 100 bytes together make 2 + 100 + 2 = 104. An empty folder makes 2; the test
  // keeps 0 - 1 from wrapping.
  return plus(plus(2, contents.entryBytes), contents.sidecars > 0 ? contents.sidecars - 1 : 0);
}

// The stored sidecar's share, none when it cannot be opened and read as a sidecar text.
std::optional<SidecarShare> stored_share(fs::FsCore& fs, const fs::CheckedFolder& checked, std::string_view folder_path,
                                         std::string_view name) {
  auto file = fs.open_file_in(checked, name);
  if (!file) return std::nullopt;
  auto text = read_receipt_data_bounded(std::move(*file));
  if (!text) return std::nullopt;
  return sidecar_share(fs::join_path(folder_path, name), *text);
}

// One listing of the held folder, then every sidecar read, a few side by side: a full folder
// holds about 100 MiB of them.
Result<FolderContents> count_folder(fs::FsCore& fs, int folder, std::string_view folder_path) {
  auto checked = TRY(fs.check_folder(folder));
  auto listing = fs::FolderListing::open(folder);
  if (!listing) return scan_incomplete();
  FolderContents counted;
  std::vector<std::string> sidecars;
  while (true) {
    // Three outcomes: no result is a failed read, an empty item is the end, anything else is a
    // name. A failed read ends the count, since a partial total would let too much in.
    auto item = listing->next();
    if (!item) return scan_incomplete();
    if (!*item) break;
    ++counted.entries;
    if (classify_sidecar_name((*item)->name) == SidecarNameKind::Sidecar) sidecars.emplace_back((*item)->name);
  }
  counted.sidecars = sidecars.size();
  // One slot for each sidecar: every task writes only its own, so the results need no lock, and
  // they are summed on this thread after the run.
  std::vector<std::optional<SidecarShare>> shares(sidecars.size());
  std::atomic<bool> out_of_memory{false};
  WorkCrew crew(kReadHelpers);
  crew.run(sidecars.size(), [&](std::size_t i) {
    try {
      shares[i] = stored_share(fs, checked, folder_path, sidecars[i]);
    } catch (const std::bad_alloc&) {
      // Left empty, the slot would look like an unreadable sidecar and the folder would be counted
      // too small, so the whole count fails instead.
      out_of_memory = true;
    }
  });
  if (out_of_memory) return scan_incomplete();
  for (const auto& share : shares) {
    // Such a sidecar adds no bytes but stays in `sidecars`, so it still counts towards that limit
    // and for a comma.
    if (!share) continue;
    counted.contentBytes = plus(counted.contentBytes, share->contentBytes);
    counted.entryBytes = plus(counted.entryBytes, share->entryBytes);
  }
  return counted;
}

}  // namespace

SidecarShare sidecar_share(std::string_view path, std::string_view content) {
  auto entry = scan_entry_json_length(path, content, kUnbounded);
  // {"path":"...","content":"..."} with nothing escaped
  const std::uint64_t plain = plus(path.size() + content.size(), 24);
  // The plain length stands in when no escaped one can be had. The 24 is 9 bytes before the path,
  // 13 between path and content and 2 at the end: a path of 10 and a content of 50 count as 84.
  return SidecarShare{content.size(), entry.value_or(plain)};
}

FolderContents FolderContents::with_sidecar(const std::optional<SidecarShare>& replaced,
                                            const SidecarShare& written) const {
  FolderContents after = *this;
  // With 500 content bytes, replacing 80 by 120 leaves 540 and the same number of names; a new
  // sidecar of 120 leaves 620 and one name more.
  if (replaced) {
    after.contentBytes = minus(after.contentBytes, replaced->contentBytes);
    after.entryBytes = minus(after.entryBytes, replaced->entryBytes);
  } else {
    after.entries = plus(after.entries, 1);
    after.sidecars = plus(after.sidecars, 1);
  }
  after.contentBytes = plus(after.contentBytes, written.contentBytes);
  after.entryBytes = plus(after.entryBytes, written.entryBytes);
  return after;
}

Status check_room(const FolderContents& before, const FolderContents& after, const ScanLimits& limits) {
  // Counts are tested on the state before and only when a sidecar is added. With a limit of
  // 10,000, a folder of 9,999 takes one more and a folder of 10,000 does not, while replacing one
  // there passes.
  if (after.sidecars > before.sidecars) {
    if (before.entries >= limits.maxDirectoryEntries) return folder_entry_limit_reached();
    if (before.sidecars >= limits.maxSidecars) return fail(codes::kReceiptLimitReached, messages::kFolderFull);
  }
  // Both growth and excess are needed to refuse. With a budget of 100, going from 90 to 100
  // passes, 90 to 101 is refused, and 130 to 120 passes.
  const bool more_content = after.contentBytes > before.contentBytes && after.contentBytes > limits.maxContentBytes;
  const bool longer_listing =
      listing_bytes(after) > listing_bytes(before) && listing_bytes(after) > limits.maxEntryBytes;
  if (more_content || longer_listing) return fail(codes::kReceiptLimitReached, messages::kFolderDataFull);
  return {};
}

std::optional<FileFingerprint> folder_fingerprint(int folder) {
  auto fingerprint = file_fingerprint(folder);
  if (!fingerprint) return std::nullopt;
  return *fingerprint;
}

Result<FolderContents> FolderRooms::contents(fs::FsCore& fs, int folder, std::string_view folder_path) {
  // Taken before the count so that a change during it shows afterwards. Without a fingerprint
  // nothing is looked up or kept, and each call counts the folder.
  auto now = folder_fingerprint(folder);
  {
    std::lock_guard lock(mutex_);
    if (now) {
      auto kept = kept_.find(Key{now->device, now->fileIndex});
      if (kept != kept_.end() && kept->second.fingerprint == *now) return kept->second.contents;
    }
  }
  auto counted = TRY(count_folder(fs, folder, folder_path));
  // Kept only when nothing changed while it was counted; a later write of ours records it.
  if (now && folder_fingerprint(folder) == now) {
    std::lock_guard lock(mutex_);
    keep_locked(*now, counted);
  }
  return counted;
}

void FolderRooms::record(int folder, const FolderContents& after) {
  auto now = folder_fingerprint(folder);
  std::lock_guard lock(mutex_);
  if (!now) return;
  keep_locked(*now, after);
}

void FolderRooms::record_name(int folder, const std::optional<FileFingerprint>& before, std::string_view name,
                              bool added) {
  auto now = folder_fingerprint(folder);
  std::lock_guard lock(mutex_);
  if (!before) return;
  auto kept = kept_.find(Key{before->device, before->fileIndex});
  if (kept == kept_.end()) return;
  // The kept counts may follow only if they described the folder just before the write, the handle
  // still leads to that same folder, and the name adds no sidecar. Otherwise they are dropped and
  // the next contents() counts again.
  const bool follows = now && kept->second.fingerprint == *before && Key{now->device, now->fileIndex} == kept->first &&
                       classify_sidecar_name(name) == SidecarNameKind::Other;
  if (!follows) {
    kept_.erase(kept);
    return;
  }
  kept->second.fingerprint = *now;
  // Replacing an existing file leaves the number of names as it was; sidecars and bytes do not
  // change in either case.
  if (added) kept->second.contents.entries = plus(kept->second.contents.entries, 1);
}

void FolderRooms::keep_locked(const FileFingerprint& fingerprint, const FolderContents& contents) {
  const Key key{fingerprint.device, fingerprint.fileIndex};
  // The caller must hold mutex_. A new folder that finds the map full empties it, which costs the
  // others one recount each; a folder already in the map is overwritten without that.
  if (kept_.size() >= kMaxFolders && !kept_.contains(key)) kept_.clear();
  kept_[key] = Kept{fingerprint, contents};
}

}  // namespace kestrova::receipts
