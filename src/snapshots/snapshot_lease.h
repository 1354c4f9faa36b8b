#pragma once
// A shared lease on one snapshot: the file's handle holding a shared whole-file lock, which
// keeps a release (which needs the exclusive lock) from deleting the file while it is read.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/command_error.h"
#include "fs/unique_fd.h"

namespace kestrova::snapshots {

using LeaseCounter = std::atomic<std::uint32_t>;

// Counts one more live lease; false (and no change) when the counter is at its maximum.
bool try_count_lease(LeaseCounter& counter);
// Counts one lease less; 0 stays 0.
void uncount_lease(LeaseCounter& counter);

class SnapshotLease {
 public:
  // Takes over a counted lease: `locked` holds the shared lock, `counter` was incremented.
  SnapshotLease(fs::UniqueFd locked, std::shared_ptr<LeaseCounter> counter)
      : handle_(std::move(locked)), counter_(std::move(counter)) {}
  SnapshotLease(SnapshotLease&& other) noexcept = default;
  SnapshotLease& operator=(SnapshotLease&& other) noexcept;
  SnapshotLease(const SnapshotLease&) = delete;
  SnapshotLease& operator=(const SnapshotLease&) = delete;
  ~SnapshotLease() { release(); }

  bool holds_handle() const { return handle_.valid(); }
  int fd() const { return handle_.get(); }

 private:
  // Unlocks and closes the handle (errors ignored), then uncounts the lease once.
  void release();

  fs::UniqueFd handle_;
  std::shared_ptr<LeaseCounter> counter_;
};

// A lease and a second handle of the same open file for reading; reading through it while
// the lease lives keeps the shared lock in force for the whole read.
struct LeasedSnapshot {
  SnapshotLease lease;
  fs::UniqueFd file;
};

// Consumes the lease. A lease without a handle, or a failed duplication, drops the lease and
// gives STORAGE_UNAVAILABLE.
Result<LeasedSnapshot> open_leased_snapshot(SnapshotLease lease);

}  // namespace kestrova::snapshots
