#pragma once
// The snapshot reference audit: which processing images the sidecars on disk still name, and
// whether that answer can be trusted. Every source folder is walked under fixed limits and
// every sidecar read with identity checks before and after; each doubt is a counted issue
// that makes the result incomplete. Nothing is modified.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "fs/fs_core.h"
#include "fs/unique_fd.h"
#include "receipts/metadata_scan_limits.h"
#include "receipts/write_sessions.h"
#include "snapshots/file_identity.h"

namespace kestrova::snapshots {

struct SnapshotAuditLimits {
  std::uint64_t maxSources = 10000;  // sources walked
  // Folder entries over the whole walk: as many as a receipt scan lists, so that every folder
  // the application can list (10,000 receipts, each a photo and a sidecar) can prove a release.
  std::uint64_t maxFolderEntries = receipts::ScanLimits{}.maxDirectoryEntries;
  std::uint64_t maxDepth = 32;       // nesting below a source (the source is depth 0)
  std::uint64_t maxSidecarBytes = 1'048'576;
  // Bytes of all sidecars together: a recognised long receipt's sidecar holds its text twice
  // (about 10.7 KB), so 10,000 receipts are about 107 MB; 256 MiB leaves room. Sidecars are
  // read one at a time, so memory stays at one sidecar.
  std::uint64_t maxMetadataBytes = 268'435'456;
  std::uint64_t maxReferences = 10000;

  // The largest values accepted; they are also the defaults.
  static SnapshotAuditLimits maximum() { return {}; }
};

// Gone: the recorded folder is no longer at its path (nothing there, or another folder), so no
// file in it can be found there either; Unverified: something is there that cannot be checked.
enum class SourceState { Verified, Unverified, Gone };

struct SourceInventoryEntry {
  std::string path;
  SourceState state = SourceState::Unverified;
  fs::SharedFd handle;  // the open folder of a verified source
};

struct SourceInventory {
  std::vector<SourceInventoryEntry> sources;  // one per provenance source, in register order
  std::uint64_t grantCount = 0;
  bool complete = false;
  bool grantLimitExceeded = false;
};

// A folder the walk entered, with its stamp taken before its entries were listed, the stamps
// of the sidecars it read there (only those whose change time lay more than a clock tick of
// its file system before the read, so that any later write moves the stamp) and the
// sub-folders it entered.
struct WalkedFolder {
  std::string path;
  FileStamp stamp;
  std::map<std::string, FileStamp, std::less<>> sidecars;
  std::set<std::string, std::less<>> subfolders;
  fs::Int128 tick = 0;  // how coarse the folder's file times are, in nanoseconds
};

struct SnapshotAuditResult {
  std::set<std::string> referencedPaths;
  std::uint64_t referenceOccurrences = 0;
  std::uint64_t scannedEntries = 0;
  std::uint64_t scannedDocuments = 0;
  std::uint64_t scannedMetadataBytes = 0;
  std::map<std::string, std::uint64_t, std::less<>> issues;  // ordered by code text
  std::vector<WalkedFolder> walkedFolders;
  bool complete = true;
};

// Fails only for a limit above its maximum (INVALID_ARGUMENT "收據檢查數量無效") and for a
// capture lock that no longer verifies before or after the walk.
Result<SnapshotAuditResult> audit_snapshot_references(fs::FsCore& fs, const receipts::WriteLockScope& scope,
                                                      const SourceInventory& inventory, std::string_view root,
                                                      const SnapshotAuditLimits& limits);

// The same walk for a release's proof, run without the capture lock (the release checks
// under the lock what may have changed since). A sidecar whose bytes cannot hold a snapshot
// name (no "snapshot-" and no \u escape) names no copy and is not parsed.
SnapshotAuditResult walk_release_sources(fs::FsCore& fs, const SourceInventory& inventory, std::string_view root,
                                         const SnapshotAuditLimits& limits);

// What the re-check under the capture lock may read, across every folder of one audit: enough
// for the captures of a few seconds beside a release (a recognised receipt's sidecar is about
// 11 KB), small enough to keep the lock for milliseconds.
struct RecheckBudget {
  std::size_t reads = 64;
  std::uint64_t bytes = 4 * 1024 * 1024;
};

// Reads only what changed in a walked folder since the walk: sidecars that are new, were
// replaced or were written in place (every sidecar's own stamp is compared), within `budget`
// (which it spends). Named when one of them names `copy_path`; Unknown when the folder is no
// longer the one walked, holds a new sub-folder or a new entry under a sidecar's name that is
// no plain file, a changed sidecar cannot be read whole, or the budget runs out; Unchanged
// otherwise.
enum class FolderRecheck { Unchanged, Named, Unknown };
FolderRecheck recheck_walked_folder(const WalkedFolder& folder, std::string_view root, std::string_view copy_path,
                                    RecheckBudget& budget);
// The same for many copies at once: the copies that changed sidecars name are added to
// `named`; never Named.
FolderRecheck recheck_walked_folder(const WalkedFolder& folder, std::string_view root, RecheckBudget& budget,
                                    std::set<std::string>& named);

}  // namespace kestrova::snapshots
