#pragma once
// The processing-image store: the private folder "receipt-work", held by handle for the life
// of the process. Every operation on a snapshot works on handles opened relative to that
// folder handle, checks that the folder's path still opens to it, and compares file
// identities before relying on a file.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "fs/io_error.h"
#include "fs/metadata.h"
#include "fs/unique_fd.h"
#include "receipts/work_token.h"
#include "snapshots/snapshot_lease.h"

namespace kestrova::snapshots {

inline constexpr std::uint64_t kInventoryLimit = 10000;

// One snapshot found by the inventory.
struct ManagedSnapshot {
  std::string path;  // root joined with the file name
  std::string receiptId;
  std::uint64_t contentRevision = 0;
  std::uint64_t size = 0;
  bool operator==(const ManagedSnapshot&) const = default;
};

struct ProcessingImageInventory {
  std::vector<ManagedSnapshot> snapshots;  // sorted by path
  std::uint64_t entriesExamined = 0;
  std::uint64_t snapshotCount = 0;
  std::uint64_t totalBytes = 0;
  std::uint64_t unrecognizedEntries = 0;  // single-link files named neither as a snapshot nor as a partial copy
  std::uint64_t unsafeEntries = 0;        // not a regular single-link file, or changed while measured
  std::uint64_t unreadableEntries = 0;    // could not be listed, examined, opened, locked or measured
  bool complete = false;
  bool limitReached = false;  // the folder held more entries than the limit
  bool changed = false;       // the folder's last-write time moved during the walk
};

class PhotoSnapshots {
 public:
  // Opens (creating when missing) the folder chain of `root_path` by handle, then checks it.
  // Any failure: STORAGE_UNAVAILABLE.
  static Result<std::shared_ptr<PhotoSnapshots>> create(std::string_view root_path);

  PhotoSnapshots(const PhotoSnapshots&) = delete;
  PhotoSnapshots& operator=(const PhotoSnapshots&) = delete;

  // Canonical path of the folder.
  const std::string& root() const { return root_; }
  // The held folder handle; valid for the life of the store.
  int root_handle() const { return root_handle_.get(); }
  std::uint32_t active_leases() const { return active_leases_->load(); }

  // The root path still opens, without following links, to the held folder.
  Status verify_root() const;
  // The file name of a path that names an entry directly inside the root with a
  // snapshot-like name (the full name grammar is not applied).
  Result<std::string> validate_snapshot_path(std::string_view path) const;
  // A shared lease of the named file in the root; never waits.
  Result<SnapshotLease> acquire_lease(std::string_view name) const;
  Result<LeasedSnapshot> lease_snapshot(std::string_view path) const;
  bool is_leasable_snapshot(std::string_view path) const;
  // The lease of the processing image of one receipt version: the name must belong to the token.
  Result<SnapshotLease> lease_for_token(std::string_view path, const receipts::WorkToken& token) const;
  // The name opens again in the root, as a regular single-link file, to the file behind `held`.
  bool still_names(std::string_view name, int held) const;
  // Only under the capture lock, where no creation or release is in flight: removes a leftover
  // partial file of the snapshot name, then answers whether neither it nor the name is left
  // in the held folder. False on any doubt (a removal or metadata error).
  bool clear_if_absent(std::string_view name) const;
  // Whether a path lies inside the root, also when it does not exist yet.
  bool contains_path(std::string_view path) const;
  // The bounded inventory of the folder: at most min(limit, 10000) entries are examined.
  Result<ProcessingImageInventory> list_processing_images(std::uint64_t limit) const;

 private:
  PhotoSnapshots(std::string root, fs::UniqueFd handle)
      : root_(std::move(root)), root_handle_(std::move(handle)) {}

  std::string root_;
  std::shared_ptr<LeaseCounter> active_leases_ = std::make_shared<LeaseCounter>(0);
  fs::UniqueFd root_handle_;
};

// For the reference audit: passes an open error through unchanged; otherwise reads the
// metadata of the opened handle and closes it (STORAGE_UNAVAILABLE "收據檢查無法完成" when
// it cannot be read).
Result<fs::ObjectMetadata> entry_metadata(Result<fs::UniqueFd> opened);
// A sub-folder relative to a folder handle, opened for the audit's walk (no link followed).
fs::IoResult<fs::UniqueFd> open_directory_for_walk(int dir, std::string_view name);

}  // namespace kestrova::snapshots
