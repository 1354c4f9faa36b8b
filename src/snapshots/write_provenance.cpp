/*
 * Records in the provenance register which folder a write goes to and which snapshots its content
 * names. Both entry points scan the content and then share one recording step, which proves that
 * the held folder is still the target's parent both before and after the register changes. They
 * differ in an incomplete scan: the general hook records it and marks the folder opaque, while the
 * commit hook refuses before recording anything.
 */
#include "snapshots/write_provenance.h"

#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "receipts/sidecar_path.h"
#include "receipts/sidecar_validator.h"
#include "snapshots/sidecar_references.h"
#include "core/try.h"

namespace kestrova::snapshots {
namespace {

auto write_incomplete() { return fail(codes::kStorageUnavailable, messages::kReceiptWriteIncomplete); }

bool is_json_ignoring_case(std::string_view path) {
  auto name = receipts::path_file_name(path);
  if (!name) return false;
  auto extension = receipts::file_extension(*name);
  // The exact length is checked first, as the loop below indexes four characters of the extension.
  if (!extension || extension->size() != 4) return false;
  constexpr std::string_view kJson = "json";
  for (std::size_t i = 0; i < kJson.size(); ++i) {
    char c = (*extension)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kJson[i]) return false;
  }
  return true;
}

}  // namespace

Result<ReceiptTargetFolder> resolve_receipt_target_folder(fs::FsCore& fs, int folder, std::string_view target_path) {
  TRY(fs.reject_protected_handle(folder));
  auto parent = receipts::path_parent(target_path);
  if (!parent) return write_incomplete();
  auto canonical = fs::canonical_path(*parent);
  if (!canonical) return write_incomplete();
  auto held = fs::file_identity(folder);
  if (!held) return write_incomplete();
  // The path is opened afresh and compared with the held handle, since the parent may have been
  // renamed or replaced after the handle was opened. Writing through the handle would then land in
  // a folder other than the one recorded.
  auto reopened = TRY(fs.open_allowed_directory(*canonical));
  auto current = fs::file_identity(reopened.get());
  if (!current) return write_incomplete();
  // Device and file id alone could match a new folder that was given a deleted one's id; the
  // creation time tells them apart.
  if (current->device != held->device || current->fileId != held->fileId ||
      current->createdNanos != held->createdNanos) {
    return write_incomplete();
  }
  return ReceiptTargetFolder{std::move(*canonical), std::move(*held)};
}

namespace {

// Registers the target's folder and records the scanned references (none for content that
// was not examined); an incomplete scan turns the folder opaque.
Result<std::vector<std::string>> record_write(fs::FsCore& fs, SnapshotProvenance& provenance,
                                              const receipts::WriteLockScope& scope, int folder,
                                              std::string_view target_path,
                                              const std::optional<SidecarReferenceScan>& scan) {
  auto target = TRY(resolve_receipt_target_folder(fs, folder, target_path));
  std::vector<std::string> names;
  if (scan) {
    for (const SnapshotReference& reference : scan->references) {
      // Keeps what follows the last slash: "/s/a.jpg" gives "a.jpg". Without a slash, rfind
      // returns npos, adding 1 wraps to 0, and the whole text is kept.
      names.push_back(reference.path.substr(reference.path.rfind('/') + 1));
    }
  }
  // Content that was not scanned does not make the folder opaque; only a scan that ran and stayed
  // incomplete does.
  const bool mark_opaque = scan && !scan->complete;
  auto recorded = TRY(provenance.record_sidecar_write(scope, target.path, target.identity, names, mark_opaque));
  // Repeated because the folder could be swapped while the register was being updated. A failure
  // here stops the caller before its write, though the record has already been made.
  TRY(resolve_receipt_target_folder(fs, folder, target_path));
  return recorded;
}

}  // namespace

Result<std::vector<std::string>> register_sidecar_references(fs::FsCore& fs, const PhotoSnapshots& snapshots,
                                                             SnapshotProvenance& provenance,
                                                             const receipts::WriteLockScope& scope, int folder,
                                                             std::string_view target_path, std::string_view content) {
  std::optional<SidecarReferenceScan> scan;
  // For other extensions the scan stays empty, so the folder is still registered but no names are
  // passed on.
  if (is_json_ignoring_case(target_path)) scan = extract_sidecar_references(content, snapshots.root(), kMaxReferences);
  return record_write(fs, provenance, scope, folder, target_path, scan);
}

Result<std::vector<std::string>> register_commit_references(fs::FsCore& fs, const PhotoSnapshots& snapshots,
                                                            SnapshotProvenance& provenance,
                                                            const receipts::WriteLockScope& scope, int folder,
                                                            std::string_view target_path, std::string_view content) {
  // Scans whatever the target's extension is, unlike the general hook.
  SidecarReferenceScan scan = extract_sidecar_references(content, snapshots.root(), kMaxReferences);
  if (!scan.complete) return fail(codes::kMetadataCorrupt, receipts::messages::kSidecarCorrupt);
  return record_write(fs, provenance, scope, folder, target_path, scan);
}

Status register_write_provenance(WriteProvenanceContext& context, int folder, std::string_view target_path) {
  // On failure TRY returns before the assignment, so the context keeps its earlier names.
  context.names = TRY(register_sidecar_references(context.fs, context.snapshots, context.provenance, context.scope,
                                                  folder, target_path, context.content));
  return {};
}

}  // namespace kestrova::snapshots
