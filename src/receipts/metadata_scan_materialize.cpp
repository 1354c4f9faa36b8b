// The snapshot of one receipt folder, built under the capture lock: every sidecar read with
// its fingerprint taken before and after, the folder proved unchanged by identity, times and
// a second listing, and the pages planned once. The protected table and the folder are
// checked once before each pass over the sidecars and once after it, not at every open: a
// table that fails during a pass fails the scan all the same.

#include <algorithm>
#include <limits>
#include <new>

#include "core/text.h"
#include "core/work_crew.h"
#include "fs/folder_listing.h"
#include "fs/handle_open.h"
#include "fs/path_parts.h"
#include "receipts/metadata_scan_entry.h"
#include "receipts/metadata_scan_fingerprint.h"
#include "receipts/metadata_scans.h"
#include "receipts/recognised_text_cut.h"
#include "receipts/sidecar_read.h"

namespace kestrova::receipts {
namespace {

bool add_checked(std::uint64_t& total, std::uint64_t amount) {
  if (amount > std::numeric_limits<std::uint64_t>::max() - total) return false;
  total += amount;
  return true;
}

// Every name of the folder, sorted; an unreadable listing is *incomplete*.
Result<std::vector<std::string>> sorted_names(int folder) {
  auto listing = fs::FolderListing::open(folder);
  if (!listing) return scan_incomplete();
  std::vector<std::string> names;
  while (true) {
    auto item = listing->next();
    if (!item) return scan_incomplete();
    if (!*item) break;
    names.emplace_back((*item)->name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SnapshotBuilder {
 public:
  SnapshotBuilder(fs::FsCore& fs, const ReceiptMetadataScans& scans, const std::string& directory_path,
                  HeldMemorySlot& slot, ScanInstant started_at, ScanContent content)
      : fs_(fs),
        scans_(scans),
        limits_(scans.limits()),
        path_(directory_path),
        slot_(slot),
        started_at_(started_at),
        content_(content) {}

  Result<std::shared_ptr<ReceiptScan>> build() {
    if (!fs_.is_allowed(path_)) return scan_folder_changed();
    auto handle = TRY(fs_.open_allowed_directory(path_));
    directory_ = std::move(handle);
    auto before = TRY(file_fingerprint(directory_.get()));
    TRY(verify_storage_and_slot());

    auto checked = TRY(fs_.check_folder(directory_.get()));
    TRY(read_sidecars(checked));
    checked = TRY(fs_.check_folder(directory_.get()));
    TRY(verify_receipt_directory(fs_, path_, directory_.get()));
    TRY(reverify_sidecars(checked));
    TRY(fs_.check_folder(directory_.get()));
    TRY(verify_receipt_directory(fs_, path_, directory_.get()));
    auto after = TRY(file_fingerprint(directory_.get()));
    if (after != before) return scan_incomplete();
    // A name added within one tick of the folder's clock may leave its times as they were;
    // the listing itself shows it.
    auto listed_again = TRY(sorted_names(directory_.get()));
    std::sort(names_.begin(), names_.end());
    if (listed_again != names_) return scan_incomplete();
    TRY(verify_storage_and_slot());

    auto pages = TRY(plan_scan_pages(limits_, entries_));
    return std::make_shared<ReceiptScan>(path_, std::move(entries_), std::move(pages), started_at_,
                                         std::move(slot_), std::move(directory_), scans_.now());
  }

 private:
  bool out_of_time() const { return scans_.now() - started_at_ >= limits_.maxAge; }

  Status verify_storage_and_slot() const {
    TRY(scans_.verify_storage());
    return slot_.verify();
  }

  // The listing in order; the sidecars met are read a batch at a time by the crew and then
  // taken in listing order, so the first failure in that order is the scan's answer, as if
  // they were read one by one. A batch is taken whole before the listing's own failure.
  Status read_sidecars(const fs::CheckedFolder& checked) {
    auto listing = fs::FolderListing::open(directory_.get());
    if (!listing) return scan_incomplete();
    std::vector<std::string> batch;
    auto take = [&]() -> Status {
      TRY(take_batch(checked, batch));
      batch.clear();
      return {};
    };
    std::uint64_t counted = 0;
    while (true) {
      auto item = listing->next();
      if (item && !*item) return take();
      if (out_of_time()) return first_failure(take(), scan_ended());
      if (counted >= limits_.maxDirectoryEntries) return first_failure(take(), folder_entry_limit_reached());
      ++counted;
      if (!item) return first_failure(take(), scan_incomplete());
      names_.emplace_back((*item)->name);
      auto sidecar = sidecar_file_name(names_.back());
      if (!sidecar) return first_failure(take(), std::unexpected(std::move(sidecar).error()));
      if (!*sidecar) continue;
      batch.emplace_back(names_.back());
      if (batch.size() == kReadBatch) TRY(take());
    }
  }

  static Status first_failure(Status earlier, Status later) { return earlier ? later : earlier; }

  Status take_batch(const fs::CheckedFolder& checked, const std::vector<std::string>& names) {
    std::vector<SidecarRead> reads(names.size());
    crew_.run(names.size(), [&](std::size_t i) { reads[i] = read_sidecar(checked, names[i]); });
    for (std::size_t i = 0; i < names.size(); ++i) TRY(take_one(names[i], reads[i]));
    return {};
  }

  // One sidecar read on a crew thread: what can be known of it without the scan's totals.
  struct SidecarRead {
    Status opened;   // the path's checks, the open, the read and the fingerprints
    FileFingerprint fingerprint;
    std::uint64_t contentBytes = 0;
    Result<std::string> json = std::string();  // the entry's JSON, within the whole entry budget
  };

  SidecarRead read_sidecar(const fs::CheckedFolder& checked, const std::string& name) const {
    SidecarRead read;
    try {
      std::string path = fs::join_path(path_, name);
      if (path.size() > limits_.maxPathBytes || !is_valid_utf8(path)) {
        read.opened = scan_incomplete();
        return read;
      }
      auto content = open_and_read(checked, name, read.fingerprint);
      if (!content) {
        read.opened = std::unexpected(std::move(content).error());
        return read;
      }
      // the folder's budget counts what was read; the entry carries what the reader asked for
      read.contentBytes = content->size();
      if (content_ == ScanContent::WithoutRecognisedText) {
        if (auto lean = without_recognised_text(*content)) *content = std::move(*lean);
      }
      read.json = serialize_scan_entry(ReceiptSidecarEntry{std::move(path), std::move(*content)}, limits_.maxEntryBytes);
    } catch (const std::bad_alloc&) {
      read.opened = scan_incomplete();
    }
    return read;
  }

  Result<std::string> open_and_read(const fs::CheckedFolder& checked, const std::string& name,
                                    FileFingerprint& fingerprint) const {
    auto file = TRY(fs_.open_file_in(checked, name));
    auto first = TRY(file_fingerprint(file.get()));
    auto content = TRY(read_receipt_data_bounded(file.get()));
    auto second = TRY(file_fingerprint(file.get()));
    if (second != first || first.length != content.size()) return scan_incomplete();
    fingerprint = first;
    return content;
  }

  // The scan's own checks of one read sidecar, in the order a read one by one makes them.
  Status take_one(const std::string& name, SidecarRead& read) {
    if (entries_.size() >= limits_.maxSidecars) return receipt_limit_reached();
    if (fingerprints_.contains(name)) return scan_incomplete();
    TRY(std::move(read.opened));
    if (!add_checked(content_total_, read.contentBytes) || content_total_ > limits_.maxContentBytes) {
      return folder_data_limit_reached();
    }
    auto json = TRY(std::move(read.json));
    // within the whole budget, but past what the entries before it left
    if (json.size() > limits_.maxEntryBytes - json_total_) return folder_data_limit_reached();
    if (!add_checked(json_total_, json.size()) || json_total_ > limits_.maxEntryBytes) return scan_incomplete();
    entries_.push_back(StoredScanEntry{std::move(json), read.contentBytes});
    fingerprints_.emplace(name, read.fingerprint);
    return {};
  }

  Status reverify_sidecars(const fs::CheckedFolder& checked) {
    for (const auto& [name, recorded] : fingerprints_) {
      if (out_of_time()) return scan_ended();
      auto file = TRY(fs_.open_file_in(checked, name));
      auto now = TRY(file_fingerprint(file.get()));
      if (now != recorded) return scan_incomplete();
    }
    return {};
  }

  // Sidecars read side by side: a batch bounds what is read ahead of the scan's own checks
  // (at most this many sidecars of 1 MiB each).
  static constexpr std::size_t kReadBatch = 32;
  static constexpr unsigned kReadHelpers = 3;

  fs::FsCore& fs_;
  const ReceiptMetadataScans& scans_;
  const ScanLimits& limits_;
  const std::string& path_;
  HeldMemorySlot& slot_;
  const ScanInstant started_at_;
  const ScanContent content_;

  fs::UniqueFd directory_;
  std::vector<StoredScanEntry> entries_;
  std::map<std::string, FileFingerprint, std::less<>> fingerprints_;
  std::vector<std::string> names_;  // every name listed, sidecar or not
  std::uint64_t content_total_ = 0;
  std::uint64_t json_total_ = 0;
  WorkCrew crew_{kReadHelpers};
};

}  // namespace

Result<std::shared_ptr<ReceiptScan>> materialize_receipt_scan(ReceiptWrites& writes, fs::FsCore& fs,
                                                              const ReceiptMetadataScans& scans,
                                                              const std::string& directory_path,
                                                              HeldMemorySlot& slot, ScanInstant started_at,
                                                              ScanContent content) {
  return writes.with_write_lock(std::nullopt, [&](const WriteLockScope&) {
    return SnapshotBuilder(fs, scans, directory_path, slot, started_at, content).build();
  });
}

Status verify_receipt_directory(fs::FsCore& fs, std::string_view directory_path, int directory_handle) {
  auto reopened = fs.open_allowed_directory(directory_path);
  if (!reopened) return scan_folder_changed();
  TRY(fs.reject_protected_handle(directory_handle));
  auto fresh = fs::file_identity(reopened->get());
  auto held = fs::file_identity(directory_handle);
  if (!fresh || !held || *fresh != *held) return scan_folder_changed();
  return {};
}

}  // namespace kestrova::receipts
