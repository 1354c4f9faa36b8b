#pragma once
// The audit behind a release, run outside the capture lock: only the folders whose sidecars
// may name the copy (its naming scope in the register) are walked, so a folder that vanished
// holds back only the copies it may name, and a capture, photo save or commit of any process
// goes on while the folders are read. The release then checks under the lock what may have
// changed since (the register's changes, the walked folders' stamps). The last audit is
// kept and reused by the next release whose scope it covers while nothing it read changed,
// so a batch of releases from one folder shares one walk.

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
  RegisterVersion version;               // the register the scope was taken from
  std::vector<ProvenanceSource> sources;  // the folders walked, as recorded
  std::vector<WalkedFolder> folders;      // every folder entered, with its stamp before the walk
  std::set<std::string> referencedPaths;
};

// Whether the audit walked every folder of `scope` (same path and identity).
bool covers(const ReleaseAudit& audit, std::span<const ProvenanceSource> scope);
// Every folder the audit entered still has the stamp it had before the walk.
bool folders_unchanged(const ReleaseAudit& audit);

// The scope's folders checked and walked with the audit's limits; none when one of them
// cannot be verified or the walk was not complete (any doubt).
std::shared_ptr<const ReleaseAudit> audit_release_scope(fs::FsCore& fs, std::string_view root,
                                                        const RegisterVersion& version,
                                                        std::vector<ProvenanceSource> scope);

// The last complete release audit of this process.
class ReleaseAudits {
 public:
  // The kept audit when it covers `scope` and its folders are unchanged; none otherwise.
  std::shared_ptr<const ReleaseAudit> reusable(std::span<const ProvenanceSource> scope) const;
  void keep(std::shared_ptr<const ReleaseAudit> audit);
  // Drops the kept audit if it is this one.
  void forget(const ReleaseAudit* audit);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const ReleaseAudit> last_;
};

}  // namespace kestrova::snapshots
