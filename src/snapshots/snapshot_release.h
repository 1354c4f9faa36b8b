#pragma once
// Deleting a processing copy only when it is proven unused: no lease holds it (its
// exclusive lock is taken without waiting), the register knows it with this file's
// identity, and a complete reference audit of every source folder finds no sidecar naming it.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "fs/directory_grants.h"
#include "fs/fs_core.h"
#include "receipts/write_sessions.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/provenance_document.h"
#include "snapshots/snapshot_provenance.h"

namespace kestrova::snapshots {

struct ReleaseContext {
  const receipts::WriteLockScope& scope;
  std::string_view snapshot_path;  // as given
  const PhotoSnapshots& store;
  SnapshotProvenance& provenance;
  fs::FsCore& fs;
  fs::DirectoryGrants& grants;
};

// A path whose file is already gone counts as released. A released snapshot's register
// entry is retired.
Status release_snapshot(const ReleaseContext& context);

// Every doubt: STORAGE_UNAVAILABLE "無法確認處理影像已不再使用…"; a sidecar naming the
// snapshot: SNAPSHOT_IN_USE.
Status prove_snapshot_unused(const ReleaseContext& context, int locked_file);

// The first entry of that name whose bound identity equals `identity` and whose token is the
// one the name carries.
const ProvenanceSnapshot* find_provenance_entry(std::span<const ProvenanceSnapshot> entries, std::string_view name,
                                                const FileIdentity& identity);

// release_photo_snapshot: inside a write session always refused (the capture is still open);
// otherwise under a one-shot capture lock.
Status release_photo_snapshot(const PhotoSnapshots& store, fs::FsCore& fs, SnapshotProvenance& provenance,
                              fs::DirectoryGrants& grants, receipts::ReceiptWrites& writes,
                              const std::optional<std::string>& write_id, std::string_view snapshot_path);

}  // namespace kestrova::snapshots
