#pragma once
// Optimistic sidecar commits: the caller names the version it read, the stored document
// must still carry it and the new text must carry the next one. A lost race is the answer
// "conflict", never an error.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "core/json.h"
#include "fs/atomic_replace.h"
#include "fs/fs_core.h"
#include "fs/native_lock.h"
#include "receipts/folder_room.h"
#include "receipts/write_sessions.h"

namespace kestrova::receipts {

namespace messages {
inline constexpr std::string_view kSidecarReplacedUnconfirmed = "收據資料已替換，但無法確認寫入完成。請重新讀取後再繼續。";
inline constexpr std::string_view kSidecarPathChanged = "收據資料已寫入，但儲存路徑已變更。請重新讀取後再繼續。";
inline constexpr std::string_view kReferencesUnconfirmed = "收據資料已寫入，但無法確認參照登記完成，請重新讀取後再繼續。";
}  // namespace messages

enum class WriteStatus { Committed, Conflict };

// {"status": "committed" | "conflict"}
Json write_status_json(WriteStatus status);

// The answer to a replacement that failed after `reached`, the last step it completed: only
// a name that appeared at the publication itself is a lost race (conflict); anything else,
// an existing name met while creating the temporary file included, is a storage failure.
Result<WriteStatus> failed_replacement_status(const fs::IoError& error, std::optional<fs::ReplaceStep> reached);

// Runs after every check and before the write, with the held sidecar folder, the checked
// path and the new text: records the snapshot references of the text. Its error ends the
// commit with nothing written; its names are marked published once the write committed.
using PrewriteStep =
    std::function<Result<std::vector<std::string>>(int folder, const std::string& path, std::string_view text)>;

// After a committed write, still inside the write lock: marks the named snapshots published.
using PublishStep = std::function<Status(const std::vector<std::string>& names)>;

// The checked write under the sidecar lock ("metadata.lock" of `receipt_metadata`). An
// empty `prewrite` records nothing. `snapshot_names` receives the names of the prewrite step.
// `rooms` gives what the folder holds and keeps what the commit leaves there.
Result<WriteStatus> commit_receipt_sidecar(const fs::NativeLockDirectory& receipt_metadata, fs::FsCore& fs,
                                           FolderRooms& rooms, std::string_view path,
                                           std::optional<std::uint64_t> expected_version,
                                           std::string_view json, const PrewriteStep& prewrite,
                                           std::vector<std::string>& snapshot_names);

// The steps that bind a commit to the snapshot provenance, built inside the write lock from
// the proof of the held capture lock.
struct CommitProvenance {
  PrewriteStep prewrite;
  PublishStep publish;
};
using CommitProvenanceFactory = std::function<CommitProvenance(const WriteLockScope& scope)>;

// The work of the commit command: the checked write inside the write session named by
// `write_id` (or a one-shot capture lock), then the publication of its snapshot names.
Result<WriteStatus> commit_receipt_metadata(fs::FsCore& fs, const fs::NativeLockDirectory& receipt_metadata,
                                            ReceiptWrites& writes, const CommitProvenanceFactory& provenance,
                                            const std::optional<std::string>& write_id, std::string_view path,
                                            std::optional<std::uint64_t> expected_version, std::string_view json);

}  // namespace kestrova::receipts
