/*
 * Removes photos older than a cut-off from one allowed folder, along with their sidecars, and
 * collects the processing copies those sidecars named. Listing, checks and removals go through one
 * folder handle, so a path that changes midway cannot lead them elsewhere. Candidates are gathered
 * before the first removal, so the folder is not altered by this code while it is being listed; a
 * dry run removes nothing. At the end the path is opened again and must lead to the same folder.
 */
#include "snapshots/photo_cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "fs/folder_listing.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "fs/path_rules.h"
#include "receipts/sidecar_path.h"
#include "receipts/sidecar_read.h"
#include "snapshots/named_copy_release.h"
#include "snapshots/messages.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::snapshots {
namespace {

auto folder_unreadable() { return fail(codes::kStorageUnavailable, messages::kCleanupFolderUnreadable); }

// Only a is lowered, so b must already be in lower case, as the list in is_photo_extension is.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool is_regular_at(int dir, std::string_view name) {
  auto entry = fs::metadata_at(dir, name);
  return entry && entry->kind == fs::ObjectKind::Regular;
}

// A regular file (its own entry, no link followed) with a photo extension, written before the cut-off.
bool is_old_photo(int dir, std::string_view name, fs::Int128 cutoff_nanos) {
  auto extension = receipts::file_extension(name);
  if (!extension || !is_valid_utf8(*extension) || !is_photo_extension(*extension)) return false;
  auto entry = fs::metadata_at(dir, name);
  // A file whose times are not reported does not count as old, and one written exactly at the
  // cut-off stays.
  return entry && entry->kind == fs::ObjectKind::Regular && entry->times_reported &&
         entry->modified_nanos < cutoff_nanos;
}

// The creation time tells apart a new folder that was given the file id of a deleted one.
bool same_folder(const fs::DirectoryIdentity& a, const fs::DirectoryIdentity& b) {
  return a.device == b.device && a.fileId == b.fileId && a.createdNanos == b.createdNanos;
}

}  // namespace

Json photo_cleanup_json(const PhotoCleanupResult& result) {
  Json out = Json::object();
  out["eligible"] = result.eligible;
  out["removed"] = result.removed;
  return out;
}

std::uint32_t cleanup_age_seconds(std::uint32_t days) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Widened to 64 bits before multiplying: 49710 days give 4294944000 seconds and fit, while 49711
  // give 4295030400 and are capped at 4294967295.
  const std::uint64_t seconds = static_cast<std::uint64_t>(days) * 86400u;
  return static_cast<std::uint32_t>(seconds > kMax ? kMax : seconds);
}

bool is_photo_extension(std::string_view extension) {
  for (std::string_view known : {"jpg", "jpeg", "png", "heic"}) {
    if (equals_ignoring_ascii_case(extension, known)) return true;
  }
  return false;
}

Result<PhotoCleanupResult> clean_old_photos(fs::FsCore& fs, std::string_view folder, std::uint32_t days, bool dry_run,
                                            std::chrono::system_clock::time_point now,
                                            std::string_view snapshot_root) {
  auto checked = TRY(fs::validate_absolute_path(folder));
  if (!fs.is_allowed(checked)) return fail(codes::kDirectoryNotAllowed, messages::kCleanupFolderNotAllowed);
  auto dir = fs.open_allowed_directory(checked);
  if (!dir) return folder_unreadable();
  auto identity = fs::file_identity(dir->get());
  if (!identity) return folder_unreadable();

  const fs::Int128 now_nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // For 30 days this lies 2592000 seconds before now; for 0 days it is now itself. The value is
  // signed, so a very long age can put it before 1970.
  const fs::Int128 cutoff = now_nanos - static_cast<fs::Int128>(cleanup_age_seconds(days)) * 1'000'000'000;

  auto listing = fs::FolderListing::open(dir->get());
  if (!listing) return folder_unreadable();
  std::vector<std::string> candidates;
  for (;;) {
    auto item = listing->next();
    // An entry that fails to list ends the listing; what was listed so far is examined.
    if (!item || !*item) break;
    if (is_old_photo(dir->get(), (*item)->name, cutoff)) candidates.emplace_back((*item)->name);
  }

  // eligible is the number of candidates and stays the same when a removal fails; removed counts
  // the photos really unlinked.
  PhotoCleanupResult result{candidates.size(), 0, {}};
  if (!dry_run) {
    for (const std::string& name : candidates) {
      // Looked at again just before removal: whatever took the name meanwhile is left alone.
      if (!is_regular_at(dir->get(), name) || ::unlinkat(dir->get(), name.c_str(), 0) != 0) continue;
      ++result.removed;
      // The sidecar of a.jpg is a.jpg.json: the extension is added, not replaced.
      const std::string sidecar = name + ".json";
      if (!is_valid_utf8(name) || !is_regular_at(dir->get(), sidecar)) continue;
      // Read before it goes, for the copies it named; an unreadable one names none.
      std::optional<std::string> text;
      if (auto file = fs.open_file_in(dir->get(), sidecar)) {
        if (auto read = receipts::read_receipt_data_bounded(std::move(*file))) text = std::move(*read);
      }
      // Copies are added only once the sidecar is gone, since one that remains still names them.
      if (::unlinkat(dir->get(), sidecar.c_str(), 0) == 0 && text) {
        add_copies_named_by(*text, snapshot_root, result.namedCopies);
      }
    }
  }

  auto again = fs.open_allowed_directory(checked);
  if (!again) return folder_unreadable();
  auto current = fs::file_identity(again->get());
  // The identity to match was read from the handle opened at the start, so a folder put in its
  // place meanwhile fails here.
  if (!current || !same_folder(*current, *identity)) return folder_unreadable();
  return result;
}

}  // namespace kestrova::snapshots
