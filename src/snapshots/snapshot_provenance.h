#pragma once
// The snapshot provenance register "snapshot-provenance.json" and its journal: changed by
// every operation while the caller holds the capture lock of the receipt writes, whose proof
// each operation verifies before its read, before its write and after it. A change is one
// appended journal line, made against the document in memory without copying it, so a
// commit's cost does not grow with the number of live copies; the document read last is kept
// while neither file changed. A register that fails the reading rules or the invariants is
// never rewritten.

#include <atomic>
#include <mutex>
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
#include "snapshots/provenance_journal.h"
#include "snapshots/register_edit.h"

namespace kestrova::snapshots {

inline constexpr std::string_view kProvenanceFileName = "snapshot-provenance.json";

// Whether the file of a snapshot name is proven gone from the store
// (PhotoSnapshots::clear_if_absent); asked only under the capture lock.
using SnapshotAbsence = std::function<bool(std::string_view name)>;

// Where the register stood when it was read: the base file and the end of the journal's
// whole records.
struct RegisterVersion {
  RegisterFileStamp base;
  std::uint64_t journalEnd = 0;
  bool operator==(const RegisterVersion&) const = default;
};

struct RegisterReading {
  SnapshotProvenanceDocument document;
  RegisterVersion version;
};

class SnapshotProvenance {
 public:
  // Binds the register to its base and journal files; nothing is read or written here.
  SnapshotProvenance(std::shared_ptr<fs::ControlFile> base, std::shared_ptr<fs::ControlFile> journal)
      : file_(std::move(base)), journal_(std::move(journal)) {}
  // The journal lies beside `path` as "snapshot-provenance.journal".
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

  // The bytes of a register whose content is refused (base, journal); none when it is readable
  // or absent. Only an I/O failure is an error.
  Result<std::optional<std::pair<std::string, std::string>>> damaged_bytes(const receipts::WriteLockScope& scope);
  // Replaces the base with `document` and starts its journal afresh.
  Status replace_with(const receipts::WriteLockScope& scope, const SnapshotProvenanceDocument& document);
  const std::string& base_path() const { return file_->path(); }
  const std::string& journal_path() const { return journal_->path(); }

  // Without the capture lock, for a release's audit: a state the register had (none when it
  // never existed). The release confirms it under the lock through changed_since.
  Result<std::optional<RegisterReading>> read_unlocked();
  // Under the lock: the names that sidecar writes named since `version`; none when the base
  // was rewritten since, so anything may have changed.
  Result<std::optional<std::unordered_set<std::string>>> changed_since(const receipts::WriteLockScope& scope,
                                                                       const RegisterVersion& version);

 private:
  struct Cache {
    RegisterFileStamp base;
    std::optional<RegisterFileStamp> journal;
    std::uint64_t baseBytes = 0;
    std::string header;  // the first line of a journal that extends this base
    SnapshotProvenanceDocument document;
    JournalReplay replay;
  };

  // Whether an edit of a register that never existed writes one.
  enum class WhenAbsent { Create, LeaveAbsent };
  using RegisterEditing = std::function<Status(RegisterEdit&)>;
  // Runs `change` on the current document and appends what it changed to the journal, or
  // rewrites the base when there is none yet or the journal is due for compaction; nothing
  // when nothing changed. An error of `change` writes nothing. Verifies the lock before the
  // write, after it and at the end.
  Status edit(const receipts::WriteLockScope& scope, const RegisterEditing& change,
              WhenAbsent absent = WhenAbsent::Create);
  // The generation of a source the register holds; ERR when it holds none such.
  Result<std::uint64_t> known_source(const receipts::WriteLockScope& scope, std::string_view path,
                                     const fs::DirectoryIdentity& identity);
  Status write_base(const SnapshotProvenanceDocument& changed);
  // The current document, from the cache while neither file changed; `mutex_` held.
  Result<const Cache*> current();
  void note_existed() { document_has_existed_.exchange(true); }

  std::shared_ptr<fs::ControlFile> file_;
  std::shared_ptr<fs::ControlFile> journal_;
  std::atomic<bool> document_has_existed_{false};
  // Files whose content was refused (damaged, invalid), as they were stamped.
  struct Refused {
    RegisterFileStamp base;
    std::optional<RegisterFileStamp> journal;
  };

  std::mutex mutex_;  // guards the cache; a release reads the register outside the capture lock
  std::optional<Cache> cache_;
  std::optional<Refused> refused_;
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
