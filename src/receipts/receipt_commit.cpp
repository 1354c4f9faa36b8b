#include "receipts/receipt_commit.h"

#include "fs/atomic_replace.h"
#include "fs/error_mapping.h"
#include "receipts/folder_room.h"
#include "receipts/sidecar_format.h"
#include "receipts/sidecar_path.h"
#include "receipts/sidecar_read.h"
#include "receipts/sidecar_validator.h"

namespace kestrova::receipts {
namespace {

auto corrupt() { return fail(codes::kMetadataCorrupt, messages::kSidecarCorrupt); }
auto uncertain(std::string_view message) { return fail(codes::kStorageCommitUncertain, message); }

struct StoredSidecar {
  std::uint64_t version = 0;
  SidecarShare share;  // what it takes of the folder's budgets
};

// The stored sidecar, or none when there is no sidecar.
Result<std::optional<StoredSidecar>> stored_sidecar(fs::FsCore& fs, int folder, const std::string& path,
                                                    std::string_view name) {
  auto stored = fs.open_file_in(folder, name);
  if (!stored) {
    if (stored.error().code == codes::kFileNotFound) return std::optional<StoredSidecar>();
    return std::unexpected(stored.error());
  }
  auto text = TRY(read_receipt_data_bounded(std::move(*stored)));
  auto version = TRY(validate_receipt_sidecar(text));
  return std::optional<StoredSidecar>(StoredSidecar{version, sidecar_share(path, text)});
}

// Publishes the new text, then confirms that the lock and the path still hold.
Result<WriteStatus> publish_sidecar(const fs::NativeLockDirectory& receipt_metadata, const fs::NativeLockGuard& lock,
                                    fs::FsCore& fs, int folder, const std::string& checked, const std::string& name,
                                    std::string_view json, bool replace) {
  std::optional<fs::ReplaceStep> reached;
  auto result = fs::replace_file_in_dir(folder, name, json, replace, [&](fs::ReplaceStep step) { reached = step; });
  switch (result.outcome) {
    case fs::ReplaceOutcome::Failed:
      return failed_replacement_status(*result.error, reached);
    case fs::ReplaceOutcome::PublishedUnconfirmed:
      return uncertain(messages::kSidecarReplacedUnconfirmed);
    case fs::ReplaceOutcome::Committed:
      break;
  }
  if (!receipt_metadata.verify(lock.fd()) || !fs.is_allowed(checked)) return uncertain(messages::kSidecarPathChanged);
  return WriteStatus::Committed;
}

}  // namespace

Result<WriteStatus> failed_replacement_status(const fs::IoError& error, std::optional<fs::ReplaceStep> reached) {
  // The step after Flushed is the publication.
  bool at_publication = reached == fs::ReplaceStep::Flushed;
  if (at_publication && error.is(fs::IoErrorKind::AlreadyExists)) return WriteStatus::Conflict;
  return std::unexpected(fs::map_io_error(error));
}

Json write_status_json(WriteStatus status) {
  return Json{{"status", status == WriteStatus::Committed ? "committed" : "conflict"}};
}

Result<WriteStatus> commit_receipt_sidecar(const fs::NativeLockDirectory& receipt_metadata, fs::FsCore& fs,
                                           FolderRooms& rooms, std::string_view path,
                                           std::optional<std::uint64_t> expected_version,
                                           std::string_view json, const PrewriteStep& prewrite,
                                           std::vector<std::string>& snapshot_names) {
  auto checked = TRY(check_receipt_sidecar_path(fs, path));
  // Refused before the sidecar lock is taken or any file is opened.
  if (json.size() > kMaxSidecarBytes) return fail(codes::kMetadataCorrupt, messages::kSidecarTooLarge);

  // Declared before the folder handle, so the folder is closed first and the lock last.
  auto lock = TRY(receipt_metadata.lock());
  auto parent = path_parent(checked);
  if (!parent) return corrupt();
  auto folder = TRY(fs.open_allowed_directory(*parent));
  auto name = path_file_name(checked);
  if (!name) return corrupt();

  auto stored = TRY(stored_sidecar(fs, folder.get(), checked, *name));
  if (stored.has_value() != expected_version.has_value()) return WriteStatus::Conflict;
  if (expected_version && stored->version != *expected_version) return WriteStatus::Conflict;
  // Equal to a stored version here, so at most 2^53-1: the next one cannot overflow.
  const std::uint64_t next_version = expected_version ? *expected_version + 1 : 1;

  // Within the scans' limits once written, or refused with nothing written.
  auto before = TRY(rooms.contents(fs, folder.get(), *parent));
  std::optional<SidecarShare> replaced;
  if (stored) replaced = stored->share;
  const FolderContents after = before.with_sidecar(replaced, sidecar_share(checked, json));
  TRY(check_room(before, after, ScanLimits{}));

  auto new_version = TRY(validate_receipt_sidecar(json));
  if (new_version != next_version) return corrupt();

  TRY(fs.reject_protected_handle(folder.get()));
  if (auto target = fs.open_file_in(folder.get(), *name); !target && target.error().code != codes::kFileNotFound) {
    return std::unexpected(target.error());
  }
  if (prewrite) {
    auto names = TRY(prewrite(folder.get(), checked, json));
    snapshot_names = std::move(names);
  }
  TRY(fs.reject_protected_handle(folder.get()));
  TRY(receipt_metadata.verify(lock.fd()));

  auto status = TRY(publish_sidecar(receipt_metadata, lock, fs, folder.get(), checked, *name, json,
                                    /*replace=*/expected_version.has_value()));
  // Still under the sidecar lock, so no commit of another process came in between.
  if (status == WriteStatus::Committed) rooms.record(folder.get(), after);
  return status;
}

Result<WriteStatus> commit_receipt_metadata(fs::FsCore& fs, const fs::NativeLockDirectory& receipt_metadata,
                                            ReceiptWrites& writes, const CommitProvenanceFactory& provenance,
                                            const std::optional<std::string>& write_id, std::string_view path,
                                            std::optional<std::uint64_t> expected_version, std::string_view json) {
  return writes.with_write_lock(write_id, [&](const WriteLockScope& scope) -> Result<WriteStatus> {
    CommitProvenance steps = provenance ? provenance(scope) : CommitProvenance{};
    std::vector<std::string> snapshot_names;
    auto status = commit_receipt_sidecar(receipt_metadata, fs, writes.folder_rooms(), path, expected_version, json,
                                         steps.prewrite, snapshot_names);
    if (!status || *status != WriteStatus::Committed) return status;
    // Runs after the sidecar lock is released; its own error is not shown.
    if (steps.publish && !steps.publish(snapshot_names)) return uncertain(messages::kReferencesUnconfirmed);
    return status;
  });
}

}  // namespace kestrova::receipts
