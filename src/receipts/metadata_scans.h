#pragma once
// Receipt metadata scans: one consistent snapshot of a folder's sidecars, built under the
// capture lock, kept in memory under a random scan id and handed out page by page. At most
// two scans live at a time, each holding one of two memory-slot lock files, so that the
// memory bound holds across processes too.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "fs/fs_core.h"
#include "fs/native_lock.h"
#include "receipts/metadata_scan_limits.h"
#include "receipts/metadata_scan_pages.h"
#include "receipts/write_sessions.h"

namespace kestrova::receipts {

using ScanInstant = std::chrono::steady_clock::time_point;
// The monotonic clock of the scans; tests put their own in its place.
using ScanClock = std::function<ScanInstant()>;

// An exclusive lock on one memory slot, held for the life of its scan.
struct HeldMemorySlot {
  std::shared_ptr<const fs::NativeLockDirectory> slot;
  fs::NativeLockGuard lock;

  Status verify() const { return slot->verify(lock.fd()); }
};

// One materialized scan. Shared by the map and by the page reads running on it; the last
// holder to let go frees the memory, the slot lock and the folder handle.
class ReceiptScan {
 public:
  ReceiptScan(std::string directory_path, std::vector<StoredScanEntry> entries, std::vector<ScanPageRange> pages,
              ScanInstant created_at, HeldMemorySlot memory_slot, fs::UniqueFd directory_handle,
              ScanInstant last_access)
      : directoryPath(std::move(directory_path)),
        storedEntries(std::move(entries)),
        pages(std::move(pages)),
        createdAt(created_at),
        memorySlot(std::move(memory_slot)),
        directoryHandle(std::move(directory_handle)),
        lastAccess_(last_access) {}

  bool is_expired(const ScanLimits& limits, ScanInstant now) const;
  void touch(ScanInstant now);

  const std::string directoryPath;
  const std::vector<StoredScanEntry> storedEntries;
  const std::vector<ScanPageRange> pages;
  const ScanInstant createdAt;
  const HeldMemorySlot memorySlot;
  const fs::UniqueFd directoryHandle;
  std::atomic<bool> closed{false};

 private:
  mutable std::mutex lastAccessMutex_;
  ScanInstant lastAccess_;
};

// What a scan hands on of each sidecar: its whole text, or the text without the recognised text
// (see recognised_text_cut.h) for a reader that needs none of it.
enum class ScanContent { Whole, WithoutRecognisedText };

struct ScanBeginResult {
  std::string scanId;
  std::string cursor;
  // Every page's cursor in order (the first is `cursor`): a reader may ask for a page beyond the
  // one on its way, so a page's round trip overlaps the next one's.
  std::vector<std::string> cursors;

  Json to_json() const;
};

struct ScanPage {
  // The page's entries as one JSON array, spliced from the texts stored when the scan was
  // built: a page read neither decodes them nor writes them again.
  std::vector<std::uint8_t> entriesJson{'[', ']'};
  std::optional<std::string> nextCursor;
  bool complete = false;

  // Hands the entries' text over to the answer.
  Json to_json() &&;
};

class ReceiptMetadataScans {
 public:
  // Protects and opens the scans folder and its two memory-slot lock folders.
  static Result<std::unique_ptr<ReceiptMetadataScans>> create(fs::FsCore& fs, std::string_view scans_directory);

  // The scans folder is still the one opened, and both slot folders verify.
  Status verify_storage() const;

  Result<ScanBeginResult> begin(fs::FsCore& fs, ReceiptWrites& writes, std::string_view directory,
                                ScanContent content);
  Result<ScanPage> read_page(fs::FsCore& fs, std::string_view scan_id, std::string_view cursor);
  // An unknown scan id is no error.
  Status close(std::string_view scan_id);

  const ScanLimits& limits() const { return limits_; }
  const std::string& scans_directory() const { return scansDirectory_; }
  // Replaces the limits (tests of the byte budgets); only before any scan command runs.
  void set_limits(const ScanLimits& limits) { limits_ = limits; }
  // Replaces the monotonic clock; only before any scan command runs.
  void set_clock(ScanClock clock) { clock_ = std::move(clock); }
  ScanInstant now() const { return clock_(); }

 private:
  ReceiptMetadataScans(std::string scans_directory, std::vector<std::shared_ptr<fs::NativeLockDirectory>> slots,
                       fs::UniqueFd handle)
      : scansDirectory_(std::move(scans_directory)),
        memorySlots_(std::move(slots)),
        scansDirectoryHandle_(std::move(handle)) {}

  void sweep_expired(ScanInstant now);
  Result<std::optional<HeldMemorySlot>> take_memory_slot() const;
  // Removes the scan from the map when it is still there, and marks it closed.
  void discard(std::string_view scan_id, const std::shared_ptr<ReceiptScan>& scan);
  Status verify_live_scan(fs::FsCore& fs, const ReceiptScan& scan) const;

  std::string scansDirectory_;
  std::vector<std::shared_ptr<fs::NativeLockDirectory>> memorySlots_;
  fs::UniqueFd scansDirectoryHandle_;
  ScanLimits limits_;
  ScanClock clock_ = [] { return std::chrono::steady_clock::now(); };
  std::mutex scansMutex_;
  std::map<std::string, std::shared_ptr<ReceiptScan>, std::less<>> scans_;
};

// Builds the snapshot of one folder under the capture lock (steps that read the folder, prove
// it unchanged and plan the pages). The slot is moved into the scan only on success.
Result<std::shared_ptr<ReceiptScan>> materialize_receipt_scan(ReceiptWrites& writes, fs::FsCore& fs,
                                                              const ReceiptMetadataScans& scans,
                                                              const std::string& directory_path,
                                                              HeldMemorySlot& slot, ScanInstant started_at,
                                                              ScanContent content);

// The folder path still opens, unprotected, to the object of the held handle.
Status verify_receipt_directory(fs::FsCore& fs, std::string_view directory_path, int directory_handle);

}  // namespace kestrova::receipts
