#pragma once
// The hook that every photo write and sidecar commit runs inside its write scope before it
// writes: the target's folder becomes a provenance source, and the snapshots that new sidecar
// content names move from "neverAttempted" to "possible", so that a snapshot a sidecar may
// point at is never taken for unused. The writer marks them published after its write.

#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "fs/directory_identity.h"
#include "fs/fs_core.h"
#include "receipts/write_sessions.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/snapshot_provenance.h"

namespace kestrova::snapshots {

namespace messages {
inline constexpr std::string_view kReceiptWriteIncomplete = "原生收據寫入操作未能完成，請重新讀取後再繼續";
}  // namespace messages

struct ReceiptTargetFolder {
  std::string path;  // canonical
  fs::DirectoryIdentity identity;
};

// The held folder handle must still be the folder that the target's parent opens to now;
// gives that folder's canonical path and the held handle's identity.
Result<ReceiptTargetFolder> resolve_receipt_target_folder(fs::FsCore& fs, int folder, std::string_view target_path);

// Registers the target's folder as a source and records the snapshots that `content` names
// (only for a target whose extension is "json" in any letter case); a folder whose content
// could not be read completely turns opaque. Gives the names that the register holds.
Result<std::vector<std::string>> register_sidecar_references(fs::FsCore& fs, const PhotoSnapshots& snapshots,
                                                             SnapshotProvenance& provenance,
                                                             const receipts::WriteLockScope& scope, int folder,
                                                             std::string_view target_path, std::string_view content);

// The hook of a sidecar commit: as above, but a text whose references the audit could not
// read completely (a member the format does not know, a repeated key, a value the audit does
// not accept, an invalid snapshot path) is refused as any invalid sidecar is
// (METADATA_CORRUPT), before the register is touched, so a commit never turns its folder
// opaque.
Result<std::vector<std::string>> register_commit_references(fs::FsCore& fs, const PhotoSnapshots& snapshots,
                                                            SnapshotProvenance& provenance,
                                                            const receipts::WriteLockScope& scope, int folder,
                                                            std::string_view target_path, std::string_view content);

// What a writer hands the hook; `names` receives the names to mark published after its write.
struct WriteProvenanceContext {
  fs::FsCore& fs;
  const PhotoSnapshots& snapshots;
  SnapshotProvenance& provenance;
  const receipts::WriteLockScope& scope;
  std::string_view content;
  std::vector<std::string> names;
};

// register_sidecar_references for the context; on success its names replace `names`.
Status register_write_provenance(WriteProvenanceContext& context, int folder, std::string_view target_path);

}  // namespace kestrova::snapshots
