#include "snapshots/snapshot_provenance.h"


#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "fs/path_parts.h"
#include "snapshots/provenance_paths.h"
#include "snapshots/snapshot_name.h"
#include "core/try.h"

namespace kestrova::snapshots {
namespace {

using receipts::WriteLockScope;

}  // namespace

std::shared_ptr<SnapshotProvenance> SnapshotProvenance::create(fs::FsCore& fs, std::string_view path) {
  return std::make_shared<SnapshotProvenance>(fs.control_file(path));
}

Result<std::optional<SnapshotProvenanceDocument>> SnapshotProvenance::load(const WriteLockScope& scope) {
  TRY(scope.verify());
  auto bytes = file_->read(kMaxProvenanceBytes);
  if (!bytes) return register_unavailable();
  TRY(scope.verify());
  if (!*bytes) {
    if (document_has_existed()) return register_unavailable();
    return std::optional<SnapshotProvenanceDocument>();
  }
  note_existed();
  auto document = parse_provenance_document(**bytes);
  if (!document) return register_unavailable();
  TRY(document->validate());
  return std::optional<SnapshotProvenanceDocument>(std::move(*document));
}

Status SnapshotProvenance::save(const WriteLockScope& scope, const std::optional<SnapshotProvenanceDocument>& loaded,
                                const SnapshotProvenanceDocument& changed) {
  if (!loaded || *loaded != changed) {
    TRY(scope.verify());
    TRY(changed.validate());
    auto text = serialize_provenance_document(changed);
    if (!text || text->size() > kMaxProvenanceBytes) return register_unavailable();
    fs::ReplaceResult written = file_->replace(*text);
    switch (written.outcome) {
      case fs::ReplaceOutcome::Failed:
        return register_unavailable();
      case fs::ReplaceOutcome::PublishedUnconfirmed:
        note_existed();
        return register_uncertain();
      case fs::ReplaceOutcome::Committed:
        note_existed();
        if (!scope.verify()) return register_uncertain();
        break;
    }
  }
  return scope.verify();
}

Status SnapshotProvenance::reserve_snapshot(const WriteLockScope& scope, std::string_view source_path,
                                            const fs::DirectoryIdentity& source_identity, std::string_view name,
                                            const receipts::WorkToken& token, std::string_view expected_sidecar,
                                            const SnapshotAbsence& absent) {
  TRY(scope.verify());
  TRY(verify_source_directory(source_path, source_identity));
  auto parts = parse_snapshot_name(name);
  if (!parts || parts->receiptId != token.receiptId || parts->contentRevision != token.contentRevision ||
      !is_expected_sidecar_path(expected_sidecar, source_path)) {
    return register_unavailable();
  }
  auto loaded = TRY(load(scope));
  SnapshotProvenanceDocument document = loaded.value_or(SnapshotProvenanceDocument{});
  auto generation = TRY(document.find_or_add_source(source_path, source_identity));
  if (absent) {
    std::erase_if(document.snapshots,
                  [&](const ProvenanceSnapshot& entry) { return entry.name != name && absent(entry.name); });
  }
  if (const ProvenanceSnapshot* existing = document.find_snapshot(name)) {
    if (existing->token != token || existing->sourceGeneration != generation ||
        !fs::same_path(existing->expectedSidecar, expected_sidecar)) {
      return register_unavailable();
    }
  } else {
    if (document.snapshots.size() >= kMaxProvenanceEntries) return register_unavailable();
    document.snapshots.push_back(ProvenanceSnapshot{std::string(name), token, generation,
                                                    std::string(expected_sidecar), std::nullopt,
                                                    PublicationState::NeverAttempted});
  }
  return save(scope, loaded, document);
}

Status SnapshotProvenance::retire_snapshot(const WriteLockScope& scope, std::string_view name,
                                           const SnapshotAbsence& absent) {
  auto loaded = TRY(load(scope));
  if (!loaded) return scope.verify();
  SnapshotProvenanceDocument document = *loaded;
  std::erase_if(document.snapshots,
                [&](const ProvenanceSnapshot& entry) { return entry.name == name && absent(entry.name); });
  return save(scope, loaded, document);
}

Status SnapshotProvenance::bind_identity(const WriteLockScope& scope, std::string_view name,
                                         const FileIdentity& identity) {
  if (!identity.is_valid()) return register_unavailable();
  auto loaded = TRY(load(scope));
  SnapshotProvenanceDocument document = loaded.value_or(SnapshotProvenanceDocument{});
  ProvenanceSnapshot* entry = document.find_snapshot(name);
  if (!entry) return register_unavailable();
  if (!entry->identity) {
    entry->identity = identity;
  } else if (*entry->identity != identity) {
    return register_unavailable();  // bound once, never changed
  }
  return save(scope, loaded, document);
}

Result<std::uint64_t> SnapshotProvenance::register_source(const WriteLockScope& scope, std::string_view path,
                                                          const fs::DirectoryIdentity& identity) {
  TRY(scope.verify());
  TRY(verify_source_directory(path, identity));
  auto loaded = TRY(load(scope));
  SnapshotProvenanceDocument document = loaded.value_or(SnapshotProvenanceDocument{});
  auto generation = TRY(document.find_or_add_source(path, identity));
  TRY(save(scope, loaded, document));
  return generation;
}

Result<std::vector<std::string>> SnapshotProvenance::record_sidecar_write(const WriteLockScope& scope,
                                                                          std::string_view source_path,
                                                                          const fs::DirectoryIdentity& source_identity,
                                                                          std::span<const std::string> names,
                                                                          bool mark_opaque) {
  TRY(scope.verify());
  TRY(verify_source_directory(source_path, source_identity));
  auto wanted = TRY(snapshot_name_set(names));
  auto loaded = TRY(load(scope));
  SnapshotProvenanceDocument document = loaded.value_or(SnapshotProvenanceDocument{});
  auto generation = TRY(document.find_or_add_source(source_path, source_identity));
  if (mark_opaque) document.sources[generation - 1].opaque = true;

  std::vector<std::string> recorded;
  for (ProvenanceSnapshot& snapshot : document.snapshots) {
    if (!wanted.contains(snapshot.name)) continue;
    if (snapshot.publication == PublicationState::NeverAttempted) snapshot.publication = PublicationState::Possible;
    recorded.push_back(snapshot.name);
  }
  TRY(save(scope, loaded, document));
  return recorded;
}

Status SnapshotProvenance::mark_published(const WriteLockScope& scope, std::span<const std::string> names) {
  auto wanted = TRY(snapshot_name_set(names));
  auto loaded = TRY(load(scope));
  SnapshotProvenanceDocument document = loaded.value_or(SnapshotProvenanceDocument{});
  std::size_t marked = 0;
  for (ProvenanceSnapshot& snapshot : document.snapshots) {
    if (!wanted.contains(snapshot.name)) continue;
    snapshot.publication = PublicationState::Published;
    ++marked;
  }
  if (marked != wanted.size()) return register_unavailable();
  return save(scope, loaded, document);
}

fs::RegisterSource source_registrar(SnapshotProvenance& provenance, const WriteLockScope& scope) {
  return [&provenance, &scope](const std::string& path, const fs::DirectoryIdentity& identity) -> Status {
    TRY(provenance.register_source(scope, path, identity));
    return {};
  };
}

Status verify_source_directory(std::string_view path, const fs::DirectoryIdentity& identity) {
  if (!is_safe_absolute_path(path) || !identity.is_valid()) return register_unavailable();
  auto canonical = fs::canonical_path(path);
  if (!canonical || !fs::same_path(*canonical, path)) return register_unavailable();
  auto folder = fs::open_directory_nofollow(path);
  if (!folder) return register_unavailable();
  auto current = fs::file_identity(folder->get());
  if (!current || *current != identity) return register_unavailable();
  return {};
}

Result<std::unordered_set<std::string>> snapshot_name_set(std::span<const std::string> names) {
  if (names.size() > kMaxProvenanceEntries) return register_unavailable();
  std::unordered_set<std::string> set;
  for (const std::string& name : names) {
    if (!parse_snapshot_name(name)) return register_unavailable();
    set.insert(name);
  }
  return set;
}

}  // namespace kestrova::snapshots
