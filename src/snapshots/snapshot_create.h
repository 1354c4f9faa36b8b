#pragma once
// Making a processing copy of a saved photo: a new name bound to one receipt version,
// reserved in the provenance register before the file exists, filled and flushed, then
// bound to the file's identity. Runs inside the receipt write lock.

#include <string>
#include <string_view>

#include "core/command_error.h"
#include "fs/fs_core.h"
#include "fs/unique_fd.h"
#include "receipts/work_token.h"
#include "receipts/write_sessions.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/snapshot_provenance.h"

namespace kestrova::snapshots {

// A new snapshot file while it is being filled: unless kept, dropping it removes the name
// relative to the store's folder (errors ignored).
class PendingSnapshotFile {
 public:
  PendingSnapshotFile(std::string name, int root, fs::UniqueFd file)
      : name_(std::move(name)), root_(root), file_(std::move(file)) {}
  PendingSnapshotFile(PendingSnapshotFile&& other) noexcept;
  PendingSnapshotFile& operator=(PendingSnapshotFile&&) = delete;
  PendingSnapshotFile(const PendingSnapshotFile&) = delete;
  ~PendingSnapshotFile();

  const std::string& name() const { return name_; }
  int fd() const { return file_.get(); }
  void keep() { keep_ = true; }

 private:
  std::string name_;
  int root_;
  bool keep_ = false;
  fs::UniqueFd file_;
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

// Up to 16 fresh names: each attempt reserves its name in the register, then creates it
// as a new file; a name that exists is drawn again.
Result<PendingSnapshotFile> create_snapshot_file(int root, std::string_view prefix, std::string_view suffix,
                                                 const SnapshotFileRequest& request);

// file_identity_from_handle, then SnapshotProvenance::bind_identity.
Status bind_snapshot_identity(SnapshotProvenance& provenance, const receipts::WriteLockScope& scope,
                              std::string_view name, int file);

// create_photo_snapshot inside the write lock of `write_id` (or a one-shot capture lock).
Result<std::string> create_photo_snapshot(const PhotoSnapshots& store, fs::FsCore& fs, SnapshotProvenance& provenance,
                                          receipts::ReceiptWrites& writes, const std::optional<std::string>& write_id,
                                          std::string_view source_path, const receipts::WorkToken& token);

}  // namespace kestrova::snapshots
