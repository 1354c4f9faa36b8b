#pragma once
// The audit behind a release, run outside the capture lock: every folder of the register is
// walked, since a sidecar that names a copy may have come into any of them (written in place
// by another program, copied in from another folder, restored from a backup). A folder no
// longer at its path holds back only the copies its sidecars may name (the copy's naming
// scope in the register), so a folder moved away or unplugged stops no release elsewhere; a
// capture, photo save or commit of any process goes on while the folders are read. The
// release then checks under the lock what may have changed since (the register's changes,
// every walked sidecar's stamp). The last audit is kept and reused by the next release while
// the register's folders are still the ones it walked, so a batch of releases and the
// start-up's reclamation share one walk.

#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "fs/fs_core.h"
#include "snapshots/provenance_document.h"
#include "snapshots/reference_audit.h"
#include "snapshots/snapshot_provenance.h"

namespace kestrova::snapshots {

struct ReleaseAudit {
  RegisterVersion version;               // the register the folders were taken from
  std::vector<ProvenanceSource> sources;  // every folder of the register, as recorded
  std::vector<ProvenanceSource> gone;     // those no longer at their path, not walked
  std::vector<WalkedFolder> folders;      // every folder entered, with its stamp before the walk
  std::set<std::string> referencedPaths;
  // What the walk counted, for the reclamation report.
  std::uint64_t scannedEntries = 0;
  std::uint64_t scannedDocuments = 0;
  std::uint64_t scannedMetadataBytes = 0;
  std::uint64_t referenceOccurrences = 0;
};

// Whether the audit took its folders from exactly these register folders (path, identity and
// opacity of each).
bool covers(const ReleaseAudit& audit, std::span<const ProvenanceSource> sources);
// Whether a folder that may name the copy of `entry` in `document` was gone from its path
// when the audit walked: the audit cannot speak for that copy.
bool misses_naming_folder(const ReleaseAudit& audit, const SnapshotProvenanceDocument& document,
                          const ProvenanceSnapshot& entry);
// Every folder the audit found gone is still gone (checked on disk): one back at its path
// holds sidecars nobody read.
bool gone_still_gone(const ReleaseAudit& audit);

// Reads what was written into the audit's folders since its walk (new, replaced or rewritten
// sidecars, within one budget for all of them) and adds the copies they name to `named`.
// Unknown when a folder is no longer the one walked or the budget runs out. It runs just before
// the capture lock is taken: what this program writes after it is seen in the register's
// journal under the lock (every sidecar write records the copies it names), and another
// program's writes do not wait for the lock anyway.
FolderRecheck recheck_audit(const ReleaseAudit& audit, std::string_view root, std::set<std::string>& named);

// Every folder of the register checked and walked with the audit's limits; none when a folder
// that is there cannot be verified or the walk was not complete (any doubt).
std::shared_ptr<const ReleaseAudit> audit_register_sources(fs::FsCore& fs, std::string_view root,
                                                           const RegisterVersion& version,
                                                           std::vector<ProvenanceSource> sources);

// The last complete release audit of this process.
class ReleaseAudits {
 public:
  // The kept audit when it took its folders from `sources`; none otherwise. What was written
  // since its walk is read by the release's re-check under the lock.
  std::shared_ptr<const ReleaseAudit> reusable(std::span<const ProvenanceSource> sources) const;
  void keep(std::shared_ptr<const ReleaseAudit> audit);
  // Drops the kept audit if it is this one.
  void forget(const ReleaseAudit* audit);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const ReleaseAudit> last_;
};

}  // namespace kestrova::snapshots
