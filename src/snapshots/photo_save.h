#pragma once
// Saving a photo's bytes into an allowed folder. A photo write can publish snapshot
// references (a target named like a sidecar), so it runs inside the receipt write lock with
// the provenance hook before its bytes are written and the publication mark after.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "core/json.h"
#include "fs/atomic_replace.h"
#include "fs/fs_core.h"
#include "receipts/write_sessions.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/snapshot_provenance.h"
#include "snapshots/write_provenance.h"

namespace kestrova::snapshots {

struct PhotoSaveResult {
  std::string absolutePath;  // the target path as given, after the absolute-path check
  std::string fileName;
  bool overwritten = false;  // a regular file of that name existed before the write
};

// {"absolutePath","fileName","overwritten"} in that order.
Json photo_save_json(const PhotoSaveResult& result);

// save_photo inside the write lock of `write_id` (or a one-shot capture lock without one).
Result<PhotoSaveResult> save_photo(fs::FsCore& fs, const PhotoSnapshots& snapshots, SnapshotProvenance& provenance,
                                   receipts::ReceiptWrites& writes, const std::optional<std::string>& write_id,
                                   std::string_view path, std::span<const std::uint8_t> bytes, bool overwrite);

// Writes `context.content` atomically to `path`, creating missing folders below its allowed
// folder; the hook's names are left in `context.names` for the caller to publish.
// `rooms` follows the new name, so that the next commit in the folder need not count it again.
Result<PhotoSaveResult> write_photo_file(WriteProvenanceContext& context, receipts::FolderRooms& rooms,
                                         std::string_view path, bool overwrite);

// The photo writer's answer for one outcome of the atomic replacement; `reached` is the last
// step that the replacement passed.
Status photo_write_result(const fs::ReplaceResult& result, std::optional<fs::ReplaceStep> reached);

}  // namespace kestrova::snapshots
