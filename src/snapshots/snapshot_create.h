#pragma once
// Making a processing copy of a saved photo: a new name bound to one receipt version,
// reserved in the provenance register before the file exists, filled and flushed under its
// partial name, bound to the file's identity, and only then renamed to its own name, so a
// snapshot name never shows a torn or unbound copy. Runs inside the receipt write lock.

#include <string>
#include <string_view>

#include "core/command_error.h"
#include "core/try.h"
#include "fs/atomic_replace.h"
#include "fs/fs_core.h"
#include "receipts/work_token.h"
#include "receipts/write_sessions.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/snapshot_provenance.h"

namespace kestrova::snapshots {

// A new snapshot file while it is being filled, under its partial name: until it is
// published, dropping it removes the partial name (errors ignored).
class PendingSnapshotFile {
 public:
  PendingSnapshotFile(std::string name, fs::TempFile file) : name_(std::move(name)), file_(std::move(file)) {}

  // The snapshot name it is published under.
  const std::string& name() const { return name_; }
  int fd() const { return file_.fd(); }
  // Renames the partial file to the snapshot name, which must not exist yet.
  fs::IoStatus publish() {
    TRY(fs::rename_in_dir(file_, name_, /*replace=*/false));
    return fs::remove_temp_name(file_);  // left only where the rename fell back to a link
  }

 private:
  std::string name_;
  fs::TempFile file_;
};

// What the creation of the file needs besides the store's folder.
struct SnapshotFileRequest {
  fs::FsCore& fs;
  SnapshotProvenance& provenance;
  const receipts::WriteLockScope& scope;
  const receipts::WorkToken& token;
  int source_folder;
  std::string_view source_path;
};

// The snapshot's path (the store's root joined with the new name).
Result<std::string> create_snapshot(const PhotoSnapshots& store, fs::FsCore& fs, std::string_view source_path,
                                    const receipts::WorkToken& token, SnapshotProvenance& provenance,
                                    const receipts::WriteLockScope& scope);

// Up to 16 fresh names: each attempt reserves its name in the register (retiring the entries
// whose files are proven gone), then creates its partial file; a name whose snapshot or
// partial file exists is drawn again.
Result<PendingSnapshotFile> create_snapshot_file(const PhotoSnapshots& store, std::string_view prefix,
                                                 std::string_view suffix, const SnapshotFileRequest& request);

// file_identity_from_handle, then SnapshotProvenance::bind_identity.
Status bind_snapshot_identity(SnapshotProvenance& provenance, const receipts::WriteLockScope& scope,
                              std::string_view name, int file);

// create_photo_snapshot inside the write lock of `write_id` (or a one-shot capture lock).
Result<std::string> create_photo_snapshot(const PhotoSnapshots& store, fs::FsCore& fs, SnapshotProvenance& provenance,
                                          receipts::ReceiptWrites& writes, const std::optional<std::string>& write_id,
                                          std::string_view source_path, const receipts::WorkToken& token);

}  // namespace kestrova::snapshots
