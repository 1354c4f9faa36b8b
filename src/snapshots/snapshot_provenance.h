#pragma once
// The snapshot provenance register "snapshot-provenance.json": read, changed and rewritten
// whole by every operation while the caller holds the capture lock of the receipt writes,
// whose proof each operation verifies before its read, before its write and after it.
// A register that fails the reading rules or the invariants is never rewritten.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/command_error.h"
#include "fs/control_file.h"
#include "fs/directory_identity.h"
#include "fs/fs_core.h"
#include "receipts/work_token.h"
#include "receipts/write_sessions.h"
#include "snapshots/file_identity.h"
#include "snapshots/provenance_document.h"

namespace kestrova::snapshots {

inline constexpr std::string_view kProvenanceFileName = "snapshot-provenance.json";

// Whether the file of a snapshot name is proven gone from the store
// (PhotoSnapshots::clear_if_absent); asked only under the capture lock.
using SnapshotAbsence = std::function<bool(std::string_view name)>;

class SnapshotProvenance {
 public:
  // Binds the register to the file's control file; nothing is read or written here.
  explicit SnapshotProvenance(std::shared_ptr<fs::ControlFile> file) : file_(std::move(file)) {}
  static std::shared_ptr<SnapshotProvenance> create(fs::FsCore& fs, std::string_view path);

  SnapshotProvenance(const SnapshotProvenance&) = delete;
  SnapshotProvenance& operator=(const SnapshotProvenance&) = delete;

  // None while the file has never existed during this run; a validated document otherwise.
  Result<std::optional<SnapshotProvenanceDocument>> load(const receipts::WriteLockScope& scope);

  // Before a snapshot file is created: records its source folder, name, token and the
  // sidecar expected to name it. Repeating the same reservation changes nothing. With
  // `absent`, every other entry whose file is proven gone is retired in the same rewrite
  // (reservations of failed or interrupted creations, releases whose retirement was lost), so
  // the register holds only entries whose file may exist.
  Status reserve_snapshot(const receipts::WriteLockScope& scope, std::string_view source_path,
                          const fs::DirectoryIdentity& source_identity, std::string_view name,
                          const receipts::WorkToken& token, std::string_view expected_sidecar,
                          const SnapshotAbsence& absent = {});
  // After a release: the entry of `name` is removed when its file is proven gone. No entry of
  // that name, or a file still there, changes nothing. Sources are never removed.
  Status retire_snapshot(const receipts::WriteLockScope& scope, std::string_view name, const SnapshotAbsence& absent);
  // After the copy: binds the file's identity once; binding the same identity again is no change.
  Status bind_identity(const receipts::WriteLockScope& scope, std::string_view name, const FileIdentity& identity);
  // Records a folder as a source (a new generation unless path and identity are known);
  // answers its generation.
  Result<std::uint64_t> register_source(const receipts::WriteLockScope& scope, std::string_view path,
                                        const fs::DirectoryIdentity& identity);
  // Before a sidecar or photo write into the folder: registers the folder (opaque when
  // `mark_opaque`), moves the named snapshots from "neverAttempted" to "possible", and
  // answers those of the names that are in the register, in the register's order.
  Result<std::vector<std::string>> record_sidecar_write(const receipts::WriteLockScope& scope,
                                                        std::string_view source_path,
                                                        const fs::DirectoryIdentity& source_identity,
                                                        std::span<const std::string> names, bool mark_opaque);
  // After that write completed: every named snapshot becomes "published"; a name that is
  // not in the register is an error.
  Status mark_published(const receipts::WriteLockScope& scope, std::span<const std::string> names);

  bool document_has_existed() const { return document_has_existed_.load(); }

 private:
  // Writes `changed` unless a document was loaded and `changed` equals it; verifies the
  // lock before the write, after it and at the end.
  Status save(const receipts::WriteLockScope& scope, const std::optional<SnapshotProvenanceDocument>& loaded,
              const SnapshotProvenanceDocument& changed);
  void note_existed() { document_has_existed_.exchange(true); }

  std::shared_ptr<fs::ControlFile> file_;
  std::atomic<bool> document_has_existed_{false};
};

// The register and the proof of the held capture lock bound into the seam through which
// the file layer records folders; valid while `scope` lives.
fs::RegisterSource source_registrar(SnapshotProvenance& provenance, const receipts::WriteLockScope& scope);

// The folder path is safe and canonical and still opens, without following links, to a
// folder of that identity; ERR otherwise.
Status verify_source_directory(std::string_view path, const fs::DirectoryIdentity& identity);

// At most 10000 names, each a well-formed snapshot name; duplicates collapse. ERR otherwise.
Result<std::unordered_set<std::string>> snapshot_name_set(std::span<const std::string> names);

}  // namespace kestrova::snapshots
