/*
 * Keeps the live scans: begin builds a snapshot and files it under a random id, read_page answers
 * from that snapshot by cursor, and close or expiry takes it out. Each scan holds a memory slot
 * for as long as it lives, and begin fails when it can get none. scansMutex_ guards the map alone;
 * a reader works on its own shared pointer outside the lock, and the closed flag tells it that the
 * scan was removed meanwhile.
 */
#include "receipts/metadata_scans.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "core/json_writer.h"
#include "fs/handle_open.h"
#include "fs/path_parts.h"
#include "fs/path_rules.h"

namespace kestrova::receipts {
namespace {

constexpr std::string_view kSlotFolders[] = {"memory-slots-v1/slot-0", "memory-slots-v1/slot-1"};

std::chrono::steady_clock::duration elapsed(ScanInstant from, ScanInstant to) {
  // Another thread may touch the scan after the caller took its time, which puts `from` ahead of
  // `to`; that counts as no time passed.
  return to > from ? to - from : std::chrono::steady_clock::duration::zero();
}

// The stored texts of a page's entries as one JSON array, in one block sized once: a page
// read allocates nothing else of its size.
Result<std::vector<std::uint8_t>> entries_array(const ReceiptScan& scan, const ScanPageRange& range) {
  // Two brackets and a comma between neighbours: entries of 10, 20 and 30 bytes need 2 + 2 + 60 =
  // 64. The test keeps an empty page from subtracting one from zero.
  std::size_t length = 2 + (range.end > range.start ? range.end - range.start - 1 : 0);
  for (std::size_t i = range.start; i < range.end; ++i) length += scan.storedEntries[i].json.size();
  std::vector<std::uint8_t> text;
  try {
    text.reserve(length);
  } catch (const std::bad_alloc&) {
    return scan_incomplete();
  } catch (const std::length_error&) {
    return scan_incomplete();
  }
  const auto put = [&text](std::string_view part) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(part.data());
    text.insert(text.end(), bytes, bytes + part.size());
  };
  put("[");
  for (std::size_t i = range.start; i < range.end; ++i) {
    if (i != range.start) put(",");
    put(scan.storedEntries[i].json);
  }
  put("]");
  return text;
}

}  // namespace

bool ReceiptScan::is_expired(const ScanLimits& limits, ScanInstant now) const {
  ScanInstant last;
  {
    std::lock_guard lock(lastAccessMutex_);
    last = lastAccess_;
  }
  // Reading renews only the idle time. With the default limits a scan read every minute still ends
  // 1,800 seconds after createdAt.
  if (elapsed(last, now) >= limits.idleTimeout) return true;
  return elapsed(createdAt, now) >= limits.maxAge;
}

void ReceiptScan::touch(ScanInstant now) {
  std::lock_guard lock(lastAccessMutex_);
  lastAccess_ = now;
}

Json ScanBeginResult::to_json() const { return Json{{"scanId", scanId}, {"cursor", cursor}, {"cursors", cursors}}; }

Json ScanPage::to_json() && {
  Json page = Json::object();
  page["entries"] = ready_json(std::move(entriesJson));
  page["nextCursor"] = nextCursor ? Json(*nextCursor) : Json(nullptr);
  page["complete"] = complete;
  return page;
}

Result<std::unique_ptr<ReceiptMetadataScans>> ReceiptMetadataScans::create(fs::FsCore& fs,
                                                                           std::string_view scans_directory) {
  TRY(fs.protect_directory(scans_directory));
  auto chain = fs::open_or_create_directory_chain(scans_directory, /*create=*/true);
  if (!chain) return scan_incomplete();
  TRY(fs.protect_directory(scans_directory));
  std::vector<std::shared_ptr<fs::NativeLockDirectory>> slots;
  for (std::string_view folder : kSlotFolders) {
    // Joined to the canonical path, the same one verify_storage later compares with the open
    // handle, and not to the argument as it was given.
    auto slot = TRY(fs::NativeLockDirectory::open(fs, fs::join_path(chain->canonical, folder)));
    slots.push_back(std::move(slot));
  }
  return std::unique_ptr<ReceiptMetadataScans>(
      new ReceiptMetadataScans(std::move(chain->canonical), std::move(slots), std::move(chain->handle)));
}

Status ReceiptMetadataScans::verify_storage() const {
  if (!fs::path_matches_handle(scansDirectory_, scansDirectoryHandle_.get())) return scan_incomplete();
  for (const auto& slot : memorySlots_) {
    TRY(slot->verify());
  }
  return {};
}

void ReceiptMetadataScans::sweep_expired(ScanInstant now) {
  // Must stay declared ahead of the lock guard, since locals are destroyed in reverse order.
  std::vector<std::shared_ptr<ReceiptScan>> removed;  // let go of after the map is unlocked
  std::lock_guard lock(scansMutex_);
  for (auto it = scans_.begin(); it != scans_.end();) {
    if (it->second->is_expired(limits_, now)) {
      // Set before the pointer is moved out of the map, so a reader still holding the scan finds
      // that it has ended.
      it->second->closed = true;
      removed.push_back(std::move(it->second));
      it = scans_.erase(it);
    } else {
      ++it;
    }
  }
}

// Tries the slots in order and takes the first it can lock. An empty optional means none could be
// locked, while an error from a slot ends the search at once.
Result<std::optional<HeldMemorySlot>> ReceiptMetadataScans::take_memory_slot() const {
  for (const auto& slot : memorySlots_) {
    auto taken = TRY(slot->try_lock());
    if (taken) return std::optional<HeldMemorySlot>(HeldMemorySlot{slot, std::move(*taken)});
  }
  return std::optional<HeldMemorySlot>();
}

Result<ScanBeginResult> ReceiptMetadataScans::begin(fs::FsCore& fs, ReceiptWrites& writes,
                                                    std::string_view directory, ScanContent content) {
  auto path = TRY(fs::validate_absolute_path(directory));
  const ScanInstant started_at = now();
  // Sweeping comes before taking a slot, because an expired scan still in the map keeps its slot
  // and could shut this one out.
  sweep_expired(started_at);
  TRY(verify_storage());
  auto slot = TRY(take_memory_slot());
  if (!slot) return scan_incomplete();
  auto scan_id = TRY(new_scan_token());

  // The slot moves into the scan; a failed build releases it here.
  auto scan = TRY(materialize_receipt_scan(writes, fs, *this, path, *slot, started_at, content));
  // The scan is not in the map yet, so one whose building used up its time is dropped just by
  // returning.
  if ((scan)->is_expired(limits_, now())) return scan_ended();
  // front() relies on plan_scan_pages making at least one page, even for a folder without
  // sidecars.
  ScanBeginResult result{scan_id, (scan)->pages.front().cursor, {}};
  result.cursors.reserve((scan)->pages.size());
  for (const auto& page : (scan)->pages) result.cursors.push_back(page.cursor);

  std::lock_guard lock(scansMutex_);
  // Only now can read_page find the id, with the snapshot complete; an id already in use fails
  // instead of replacing the other scan.
  if (!scans_.try_emplace(scan_id, scan).second) return scan_incomplete();
  return result;
}

void ReceiptMetadataScans::discard(std::string_view scan_id, const std::shared_ptr<ReceiptScan>& scan) {
  {
    std::lock_guard lock(scansMutex_);
    // The pointer is compared as well as the id, so only this very scan is erased. Callers must
    // not hold scansMutex_, which is locked here.
    if (auto it = scans_.find(scan_id); it != scans_.end() && it->second == scan) scans_.erase(it);
  }
  scan->closed = true;
}

Status ReceiptMetadataScans::verify_live_scan(fs::FsCore& fs, const ReceiptScan& scan) const {
  TRY(verify_storage());
  TRY(scan.memorySlot.verify());
  return verify_receipt_directory(fs, scan.directoryPath, scan.directoryHandle.get());
}

Result<ScanPage> ReceiptMetadataScans::read_page(fs::FsCore& fs, std::string_view scan_id, std::string_view cursor) {
  const ScanInstant started = now();
  if (!parse_scan_token(scan_id) || !parse_scan_token(cursor)) return scan_bad_position();
  std::shared_ptr<ReceiptScan> scan;
  {
    std::lock_guard lock(scansMutex_);
    auto it = scans_.find(scan_id);
    if (it == scans_.end()) return scan_ended();
    // The copy keeps the scan alive once the lock is released, even if close takes it out of the
    // map during the read.
    scan = it->second;
  }
  if (scan->is_expired(limits_, started)) {
    discard(scan_id, scan);
    return scan_ended();
  }
  if (scan->closed) return scan_ended();
  TRY(verify_live_scan(fs, *scan));
  // A cursor is looked up and not used up, so pages can be read again or in any order. An unknown
  // one leaves the scan open but does not renew its idle time.
  auto index = find_page_by_cursor(scan->pages, cursor);
  if (!index) return scan_bad_position();
  const ScanPageRange& range = scan->pages[*index];

  if (scan->closed) return scan_ended();
  ScanPage page;
  page.entriesJson = TRY(entries_array(*scan, range));

  // Repeated after the text is built, so a folder, slot or storage that fails its check by then
  // fails the page too.
  TRY(verify_live_scan(fs, *scan));
  if (scan->closed) return scan_ended();
  // Expiry is tested again at the end of the read, and that time is recorded, so a slow read does
  // not eat into the next idle period.
  const ScanInstant finished = std::max(started, now());
  if (scan->is_expired(limits_, finished)) {
    discard(scan_id, scan);
    return scan_ended();
  }
  scan->touch(finished);
  if (*index + 1 < scan->pages.size()) page.nextCursor = scan->pages[*index + 1].cursor;
  // Also true for the single page of an empty scan, where both sides are 0.
  page.complete = range.end == scan->storedEntries.size();
  return page;
}

// Closing an id that is unknown or already removed succeeds, so it can be repeated; only a
// malformed id is refused. The scan's resources go with its last holder, which may be a read still
// running.
Status ReceiptMetadataScans::close(std::string_view scan_id) {
  if (!parse_scan_token(scan_id)) return scan_bad_position();
  std::shared_ptr<ReceiptScan> removed;
  {
    std::lock_guard lock(scansMutex_);
    if (auto it = scans_.find(scan_id); it != scans_.end()) {
      removed = std::move(it->second);
      scans_.erase(it);
    }
  }
  if (removed) removed->closed = true;
  return {};
}

}  // namespace kestrova::receipts
