#include "snapshots/reference_audit.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <unordered_set>

#include "fs/folder_listing.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "fs/path_parts.h"
#include "core/utf8.h"
#include "snapshots/file_identity.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/sidecar_references.h"
#include "snapshots/snapshot_name.h"
#include "core/try.h"

namespace kestrova::snapshots {
namespace {

constexpr std::string_view kLimitInvalid = "收據檢查數量無效";
constexpr std::size_t kMaxEntryPathBytes = 4096;
constexpr std::uint64_t kMaxSidecarBytes = SnapshotAuditLimits{}.maxSidecarBytes;

fs::Int128 realtime_nanos() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return fs::Int128{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A file's times come from a clock that ticks coarsely (the kernel's tick, a few milliseconds;
// two seconds on FAT and on file systems served by another machine or program), so a write in
// the same tick as the read before it would leave the stamp as it was. A stamp is trusted to
// show a later change only when its change time lies more than a tick before the read; a
// fresher sidecar is read again by every re-check.
constexpr fs::Int128 kLocalTick = fs::Int128{50'000'000};
constexpr fs::Int128 kCoarseTick = fs::Int128{2'000'000'000};

fs::Int128 stamp_tick(int folder) {
  struct statfs info {};
  if (::fstatfs(folder, &info) != 0) return kCoarseTick;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x4d44:      // FAT
    case 0x2011BAB0:  // exFAT
    case 0x5346544e:  // NTFS
    case 0x65735546:  // FUSE
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
      return kCoarseTick;
    default:
      return kLocalTick;
  }
}

bool settled(const fs::ObjectMetadata& read, fs::Int128 read_at, fs::Int128 tick) {
  return read.times_reported && read.changed_nanos + tick < read_at;
}

// One folder entry as its listing reported it.
struct ListedEntry {
  std::string name;
  std::optional<fs::ObjectKind> kind;  // none when the file system does not say
};

// The release's walk reads only what may name a copy and reads it through one open each
// (see read_release_sidecar); the full audit examines every entry and re-opens every sidecar.
enum class WalkMode { FullAudit, Release };

class AuditWalk {
 public:
  AuditWalk(fs::FsCore& fs, std::string_view root, const SnapshotAuditLimits& limits, WalkMode mode)
      : fs_(fs), root_(root), limits_(limits), release_(mode == WalkMode::Release), started_(realtime_nanos()) {}

  void count(std::string_view code, std::uint64_t n = 1) {
    auto found = result_.issues.find(code);
    if (found == result_.issues.end()) {
      result_.issues.emplace(std::string(code), n);
    } else {
      found->second += n;
    }
    result_.complete = false;
  }

  bool stopped() const { return stop_; }
  SnapshotAuditResult take() { return std::move(result_); }

  void walk_folder(int folder, const std::string& path, std::uint64_t depth);

 private:
  bool folder_acceptable(int folder, const std::string& path) {
    return fs_.reject_protected_handle(folder) && fs::verify_directory_path(path, folder, *fs_.protected_table());
  }
  void examine_entry(int folder, const std::string& folder_path, const ListedEntry& listed, std::uint64_t depth,
                     std::size_t walked);
  void audit_sidecar_file(int folder, const std::string& name, const fs::ObjectMetadata& entry, std::size_t walked);
  void read_release_sidecar(int folder, const std::string& name, std::size_t walked);
  // Keeps the stamp of a sidecar read whole, when a later change is sure to move it.
  void remember_sidecar(std::size_t walked, const std::string& name, const fs::ObjectMetadata& read);
  // The references of one sidecar text that was read whole.
  void collect_references(std::string_view text);

  fs::FsCore& fs_;
  std::string root_;
  SnapshotAuditLimits limits_;
  SnapshotAuditResult result_;
  std::unordered_set<fs::IdentityKey, fs::IdentityKeyHash> visited_;
  bool release_ = false;
  fs::Int128 started_ = 0;  // the clock when the walk began, for settled()
  bool stop_ = false;
  std::string text_;  // the release walk's one read buffer, reused for every sidecar
};

// Whether a sidecar text may hold a snapshot reference: its file name starts with
// "snapshot-", which JSON can only spell otherwise through a \u escape.
bool may_name_snapshot(std::string_view text) {
  return text.find(kSnapshotPrefix) != std::string_view::npos || text.find("\\u") != std::string_view::npos;
}

bool is_sidecar_name(std::string_view name) { return name.size() >= 5 && name.ends_with(".json"); }

// The entries of a folder, listed through a fresh description of the held handle.
fs::IoResult<std::vector<ListedEntry>> list_entries(int folder) {
  auto listing = TRY(fs::FolderListing::open(folder));
  std::vector<ListedEntry> entries;
  while (true) {
    auto item = TRY(listing.next());
    if (!item) return entries;
    entries.push_back({std::string(item->name), item->kind});
  }
}

// Reads the file behind `fd` into `text`: `expected` bytes, or up to `cap` when the file turns
// out longer. The caller compares the file's stamp after the read, so stopping at the expected
// length saves the read that would only report the end.
fs::IoStatus read_expected(int fd, std::uint64_t expected, std::uint64_t cap, std::string& text) {
  const std::size_t want = static_cast<std::size_t>(std::min(expected + 1, cap));
  text.resize(want);
  std::size_t got = 0;
  while (got < want && got != expected) {
    ssize_t n = ::read(fd, text.data() + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs::errno_failure(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return {};
}

// Reads at most `cap` bytes; fewer only at the end of the file.
fs::IoResult<std::string> read_at_most(int fd, std::uint64_t cap) {
  std::string bytes;
  char chunk[65536];
  while (bytes.size() < cap) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, cap - bytes.size()));
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs::errno_failure(errno);
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

void AuditWalk::walk_folder(int folder, const std::string& path, std::uint64_t depth) {
  if (!folder_acceptable(folder, path)) return count(issues::kSourceUnavailable);
  auto before = fs::metadata_of(folder);
  if (!before) return count(issues::kSourceUnavailable);
  const FileStamp stamp = stamp_of(*before);
  if (!visited_.insert(before->key).second) return;  // reached twice, walked once
  const std::size_t walked = result_.walkedFolders.size();
  result_.walkedFolders.push_back({path, stamp, {}, {}, stamp_tick(folder)});

  auto entries = list_entries(folder);
  if (!entries) return count(issues::kSourceUnavailable);
  for (const ListedEntry& entry : *entries) {
    if (stop_) break;
    if (result_.scannedEntries >= limits_.maxFolderEntries) {
      count(issues::kAuditLimit);
      stop_ = true;
      break;
    }
    ++result_.scannedEntries;
    examine_entry(folder, path, entry, depth, walked);
  }
  if (!folder_acceptable(folder, path)) return count(issues::kSourceChanged);
  // A release's walk leaves what was written since `stamp` (a capture going on beside it) to its
  // re-check under the capture lock, which compares the folder with that stamp.
  if (!release_ && !same_file_identity(fs::metadata_of(folder), stamp)) count(issues::kSourceChanged);
}

void AuditWalk::examine_entry(int folder, const std::string& folder_path, const ListedEntry& listed,
                              std::uint64_t depth, std::size_t walked) {
  const std::string& name = listed.name;
  if (!utf16_length_if_well_formed(name)) return count(issues::kSourceUnavailable);
  const std::size_t separator = folder_path.ends_with('/') ? 0 : 1;
  if (folder_path.size() + separator + name.size() > kMaxEntryPathBytes) return count(issues::kAuditLimit);
  if (release_ && listed.kind == fs::ObjectKind::Regular) {
    // A plain file other than a sidecar cannot name a copy; a sidecar's kind and links are
    // checked on its open handle.
    if (is_sidecar_name(name)) read_release_sidecar(folder, name, walked);
    return;
  }
  // A release never follows a link, and one that is not named like a sidecar (a "latest" link
  // to a sub-folder, a photo's alias) cannot name a copy: it is passed. One under a sidecar's
  // name is a sidecar that cannot be read.
  if (release_ && listed.kind == fs::ObjectKind::Symlink && !is_sidecar_name(name)) return;
  auto entry = fs::metadata_at(folder, name);
  if (!entry) return count(issues::kSourceUnavailable);

  switch (entry->kind) {
    case fs::ObjectKind::Symlink:
      if (release_ && !is_sidecar_name(name)) return;
      return count(issues::kSourceUnavailable);
    case fs::ObjectKind::Directory: {
      if (depth >= limits_.maxDepth) return count(issues::kAuditLimit);
      auto child = open_directory_for_walk(folder, name);
      if (!child) return count(issues::kSourceUnavailable);
      if (!same_directory(fs::metadata_of(child->get()), *entry)) return count(issues::kSourceChanged);
      result_.walkedFolders[walked].subfolders.insert(name);
      return walk_folder(child->get(), fs::join_path(folder_path, name), depth + 1);
    }
    case fs::ObjectKind::Regular:
    case fs::ObjectKind::Other:
      if (release_ && !is_sidecar_name(name)) return;  // whatever its kind or links, it names nothing
      if (entry->links != 1) return count(issues::kSourceUnavailable);
      if (!is_sidecar_name(name)) return;
      if (!release_) return audit_sidecar_file(folder, name, *entry, walked);
      // Anything but a regular file under a sidecar's name is refused without being opened.
      if (entry->kind != fs::ObjectKind::Regular) return count(issues::kSourceUnavailable);
      return read_release_sidecar(folder, name, walked);
  }
}

void AuditWalk::audit_sidecar_file(int folder, const std::string& name, const fs::ObjectMetadata& entry,
                                   std::size_t walked) {
  const std::uint64_t remaining = limits_.maxMetadataBytes - result_.scannedMetadataBytes;
  const std::uint64_t budget = std::min(limits_.maxSidecarBytes, remaining);
  if (entry.size > budget) {
    count(issues::kAuditLimit);
    if (entry.size > remaining) stop_ = true;
    return;
  }
  auto file = fs_.open_file_in(folder, name);
  if (!file) return count(issues::kSourceUnavailable);
  const FileStamp expected = stamp_of(entry);
  auto opened = fs::metadata_of(file->get());
  if (!opened) return count(issues::kSourceUnavailable);
  if (stamp_of(*opened) != expected) return count(issues::kSourceChanged);

  auto bytes = read_at_most(file->get(), budget + 1);
  if (!bytes) return count(issues::kSourceUnavailable);
  result_.scannedMetadataBytes += std::min<std::uint64_t>(budget, bytes->size());
  if (bytes->size() > budget) {
    count(issues::kAuditLimit);
    stop_ = true;
    return;
  }
  if (!same_file_identity_single_link(fs::metadata_of(file->get()), expected)) return count(issues::kSourceChanged);
  // The name is opened again only to compare its identity: the text came through the handle
  // checked above, and the next sidecar's open or the folder's closing check verifies the
  // protected table again, so this open skips that verification (it was half of the walk's cost).
  auto reopened = fs::open_regular_file_at(folder, name);
  if (!reopened) return count(issues::kSourceChanged);
  auto again = entry_metadata(std::move(*reopened));
  if (!again || stamp_of(*again) != expected) return count(issues::kSourceChanged);

  ++result_.scannedDocuments;
  remember_sidecar(walked, name, *opened);
  collect_references(*bytes);
}

void AuditWalk::remember_sidecar(std::size_t walked, const std::string& name, const fs::ObjectMetadata& read) {
  WalkedFolder& folder = result_.walkedFolders[walked];
  if (settled(read, started_, folder.tick)) folder.sidecars.emplace(name, stamp_of(read));
}

// One open, its metadata, one read and the metadata again: what a release needs of a sidecar.
// The folder was checked as no protected folder before its listing and is checked again
// after it, and the walk only reads. The name is not opened again to compare it with the
// handle, as the full audit does: a name replaced after the open changes the folder's stamp,
// and the release's re-check under the capture lock then compares every sidecar of that
// folder with the stamp recorded here.
void AuditWalk::read_release_sidecar(int folder, const std::string& name, std::size_t walked) {
  auto file = fs::open_file_at(folder, name, O_RDONLY);
  if (!file) return count(issues::kSourceUnavailable);
  auto opened = fs::metadata_of(file->get());
  if (!opened || opened->kind != fs::ObjectKind::Regular || opened->links != 1) {
    return count(issues::kSourceUnavailable);
  }
  const std::uint64_t remaining = limits_.maxMetadataBytes - result_.scannedMetadataBytes;
  const std::uint64_t budget = std::min(limits_.maxSidecarBytes, remaining);
  if (opened->size > budget) {
    count(issues::kAuditLimit);
    if (opened->size > remaining) stop_ = true;
    return;
  }
  const FileStamp expected = stamp_of(*opened);
  if (!read_expected(file->get(), opened->size, budget + 1, text_)) return count(issues::kSourceUnavailable);
  result_.scannedMetadataBytes += std::min<std::uint64_t>(budget, text_.size());
  if (text_.size() > budget) {
    count(issues::kAuditLimit);
    stop_ = true;
    return;
  }
  if (!same_file_identity_single_link(fs::metadata_of(file->get()), expected) || text_.size() != opened->size) {
    return count(issues::kSourceChanged);
  }
  ++result_.scannedDocuments;
  remember_sidecar(walked, name, *opened);
  if (may_name_snapshot(text_)) collect_references(text_);
}

void AuditWalk::collect_references(std::string_view text) {
  SidecarReferenceScan scan =
      extract_sidecar_references(text, root_, limits_.maxReferences - result_.referenceOccurrences);
  result_.referenceOccurrences += scan.occurrences;
  for (const AuditIssue& issue : scan.issues) count(issue.code, issue.count);
  for (const SnapshotReference& reference : scan.references) result_.referencedPaths.insert(reference.path);
}

bool within_maximum(const SnapshotAuditLimits& limits) {
  const SnapshotAuditLimits top = SnapshotAuditLimits::maximum();
  return limits.maxSources <= top.maxSources && limits.maxFolderEntries <= top.maxFolderEntries &&
         limits.maxDepth <= top.maxDepth &&
         limits.maxSidecarBytes <= top.maxSidecarBytes && limits.maxMetadataBytes <= top.maxMetadataBytes &&
         limits.maxReferences <= top.maxReferences;
}

SnapshotAuditResult walk_sources(fs::FsCore& fs, const SourceInventory& inventory, std::string_view root,
                                 const SnapshotAuditLimits& limits, WalkMode mode) {
  AuditWalk walk(fs, root, limits, mode);
  if (!inventory.complete || inventory.grantLimitExceeded) walk.count(issues::kSourceIncomplete);
  if (inventory.sources.size() > limits.maxSources) walk.count(issues::kAuditLimit);
  const std::size_t walked = std::min<std::size_t>(inventory.sources.size(), limits.maxSources);
  for (std::size_t i = 0; i < walked && !walk.stopped(); ++i) {
    const SourceInventoryEntry& source = inventory.sources[i];
    if (source.state == SourceState::Verified && source.handle && source.handle->valid()) {
      walk.walk_folder(source.handle->get(), source.path, 0);
    } else if (mode == WalkMode::Release && source.state == SourceState::Gone) {
      continue;  // the release decides per copy whether it may wait for this folder
    } else {
      walk.count(issues::kSourceUnavailable);
    }
  }
  return walk.take();
}

}  // namespace

Result<SnapshotAuditResult> audit_snapshot_references(fs::FsCore& fs, const receipts::WriteLockScope& scope,
                                                      const SourceInventory& inventory, std::string_view root,
                                                      const SnapshotAuditLimits& limits) {
  TRY(scope.verify());
  if (!within_maximum(limits)) return fail(codes::kInvalidArgument, kLimitInvalid);

  SnapshotAuditResult result = walk_sources(fs, inventory, root, limits, WalkMode::FullAudit);
  TRY(scope.verify());
  return result;
}

FolderRecheck recheck_walked_folder(const WalkedFolder& walked, std::string_view root, RecheckBudget& budget,
                                    std::set<std::string>& named) {
  auto folder = fs::open_directory_nofollow(walked.path);
  if (!folder) return FolderRecheck::Unknown;
  auto now = fs::metadata_of(folder->get());
  if (!now || now->key != walked.stamp.key) return FolderRecheck::Unknown;
  // Every sidecar is looked at, whatever the folder's stamp says: a sidecar written in place
  // (another program copying over it, a sync client, an editor) leaves the folder's stamp and
  // the file's inode as they were; only the file's own stamp moves.
  auto listing = fs::FolderListing::open(folder->get());
  if (!listing) return FolderRecheck::Unknown;
  const fs::Int128 read_at = realtime_nanos();
  std::string text;
  while (true) {
    auto item = listing->next();
    if (!item) return FolderRecheck::Unknown;
    if (!*item) break;
    const std::string_view name = (*item)->name;
    const bool sidecar = is_sidecar_name(name);
    // Plain files and links other than sidecars cannot name a copy, and removed entries take
    // nothing away.
    if (!sidecar && ((*item)->kind == fs::ObjectKind::Regular || (*item)->kind == fs::ObjectKind::Symlink)) continue;
    auto entry = fs::metadata_at(folder->get(), name);
    if (!entry) {
      if (entry.error().is(fs::IoErrorKind::NotFound)) continue;
      return FolderRecheck::Unknown;
    }
    if (entry->kind == fs::ObjectKind::Directory) {
      if (!walked.subfolders.contains(name)) return FolderRecheck::Unknown;
      continue;  // its own stamp is checked on its own
    }
    if (!sidecar) continue;
    if (entry->kind != fs::ObjectKind::Regular || entry->links != 1) return FolderRecheck::Unknown;
    auto known = walked.sidecars.find(name);
    if (known != walked.sidecars.end() && known->second == stamp_of(*entry) && settled(*entry, read_at, walked.tick)) {
      continue;
    }
    if (budget.reads == 0 || entry->size > std::min(budget.bytes, kMaxSidecarBytes)) return FolderRecheck::Unknown;
    --budget.reads;
    budget.bytes -= entry->size;
    auto file = fs::open_regular_file_at(folder->get(), name);
    if (!file) return FolderRecheck::Unknown;
    if (!read_expected(file->get(), entry->size, entry->size + 1, text) || text.size() != entry->size) {
      return FolderRecheck::Unknown;
    }
    if (!same_file_identity_single_link(fs::metadata_of(file->get()), stamp_of(*entry))) return FolderRecheck::Unknown;
    if (!may_name_snapshot(text)) continue;
    SidecarReferenceScan scan = extract_sidecar_references(text, root, kMaxReferences);
    if (!scan.complete) return FolderRecheck::Unknown;
    for (const SnapshotReference& reference : scan.references) named.insert(reference.path);
  }
  return FolderRecheck::Unchanged;
}

FolderRecheck recheck_walked_folder(const WalkedFolder& walked, std::string_view root, std::string_view copy_path,
                                    RecheckBudget& budget) {
  std::set<std::string> named;
  FolderRecheck outcome = recheck_walked_folder(walked, root, budget, named);
  if (outcome == FolderRecheck::Unchanged && named.contains(std::string(copy_path))) return FolderRecheck::Named;
  return outcome;
}

SnapshotAuditResult walk_release_sources(fs::FsCore& fs, const SourceInventory& inventory, std::string_view root,
                                         const SnapshotAuditLimits& limits) {
  return walk_sources(fs, inventory, root, limits, WalkMode::Release);
}

}  // namespace kestrova::snapshots
