#pragma once
// Deleting a processing copy only when it is proven unused: no lease holds it (its
// exclusive lock is taken without waiting), the register knows it with this file's
// identity, and a complete audit of every folder whose sidecars may name it finds none that
// does. The audit, and the reading of what was written into its folders since, run outside
// the capture lock; under the lock the release checks the register's changes since the walk
// (every sidecar write of this program records the copies it names), so the lock is held for a
// few checks and the deletion.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "fs/fs_core.h"
#include "receipts/write_sessions.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/provenance_document.h"
#include "snapshots/release_audit.h"
#include "snapshots/snapshot_provenance.h"

namespace kestrova::snapshots {

struct ReleaseStates {
  const PhotoSnapshots& store;
  SnapshotProvenance& provenance;
  fs::FsCore& fs;
  receipts::ReceiptWrites& writes;
  ReleaseAudits& audits;
};

// The first entry of that name whose bound identity equals `identity` and whose token is the
// one the name carries.
const ProvenanceSnapshot* find_provenance_entry(std::span<const ProvenanceSnapshot> entries, std::string_view name,
                                                const FileIdentity& identity);

// release_photo_snapshot: inside a write session always refused (the capture is still open).
// A path whose file is already gone counts as released; a released copy's register entry is
// retired. Every doubt: STORAGE_UNAVAILABLE "無法確認處理影像已不再使用…"; a sidecar naming
// the copy: SNAPSHOT_IN_USE.
Status release_photo_snapshot(const ReleaseStates& states, const std::optional<std::string>& write_id,
                              std::string_view snapshot_path);

// Releases each copy as above, outside any write session, after one walk of every folder that
// may name any of them (each release reuses it while nothing it read changed); every refusal
// keeps that copy. The number released.
std::size_t release_photo_snapshots(const ReleaseStates& states, const std::set<std::string>& copies);

}  // namespace kestrova::snapshots
