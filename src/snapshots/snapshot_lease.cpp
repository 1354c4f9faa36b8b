/*
 * Keeps the count of live snapshot leases and ends each lease by unlocking, closing and
 * uncounting, in that order.
 */
#include "snapshots/snapshot_lease.h"

#include <limits>

#include "fs/handle_open.h"
#include "fs/ofd_lock.h"
#include "snapshots/messages.h"

namespace kestrova::snapshots {

bool try_count_lease(LeaseCounter& counter) {
  std::uint32_t current = counter.load();
  do {
    // A failed exchange reloads current, so the maximum is tested again on each turn and the count
    // cannot wrap to 0.
    if (current == std::numeric_limits<std::uint32_t>::max()) return false;
  } while (!counter.compare_exchange_weak(current, current + 1));
  return true;
}

void uncount_lease(LeaseCounter& counter) {
  std::uint32_t current = counter.load();
  while (current != 0 && !counter.compare_exchange_weak(current, current - 1)) {
  }
}

SnapshotLease& SnapshotLease::operator=(SnapshotLease&& other) noexcept {
  if (this != &other) {
    // The lease held here must end first; otherwise its counter would be dropped without being
    // decremented.
    release();
    handle_ = std::move(other.handle_);
    counter_ = std::move(other.counter_);
  }
  return *this;
}

// The unlock acts on the shared open file description, so a reader from open_leased_snapshot loses
// the lock too, even while its own handle stays open. Members are emptied, so a second call does
// nothing.
void SnapshotLease::release() {
  if (handle_) {
    (void)fs::OfdLock::unlock(handle_.get());
    handle_.reset();
  }
  if (counter_) {
    uncount_lease(*counter_);
    counter_.reset();
  }
}

Result<LeasedSnapshot> open_leased_snapshot(SnapshotLease lease) {
  if (!lease.holds_handle()) return fail(codes::kStorageUnavailable, messages::kStoreUnusable);
  // The duplicate shares the open file description, and with it the shared lock.
  auto reader = fs::duplicate_fd(lease.fd());
  if (!reader) return fail(codes::kStorageUnavailable, messages::kStoreUnusable);
  return LeasedSnapshot{std::move(lease), std::move(*reader)};
}

}  // namespace kestrova::snapshots
