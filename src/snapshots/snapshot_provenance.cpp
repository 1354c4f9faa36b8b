#include "snapshots/snapshot_provenance.h"


#include <algorithm>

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

namespace {

// The journal's cap: it is compacted once it would pass the base, which has its own cap.
constexpr std::size_t kMaxJournalBytes = 2 * kMaxProvenanceBytes + kMinCompactionBytes;

}  // namespace

std::shared_ptr<SnapshotProvenance> SnapshotProvenance::create(fs::FsCore& fs, std::string_view path) {
  auto parent = fs::control_parent_path(path);
  std::string journal = parent ? fs::join_path(*parent, kJournalFileName) : std::string(path) + ".journal";
  return std::make_shared<SnapshotProvenance>(fs.control_file(path), fs.control_file(journal));
}

Result<const SnapshotProvenance::Cache*> SnapshotProvenance::current() {
  auto base_stamp = register_file_stamp(file_->path());
  auto journal_stamp = register_file_stamp(journal_->path());
  if (!base_stamp || !journal_stamp) return register_unavailable();
  if (cache_ && *base_stamp && cache_->base == **base_stamp && cache_->journal == *journal_stamp) return &*cache_;
  cache_.reset();

  auto base = file_->read(kMaxProvenanceBytes);
  if (!base) return register_unavailable();
  if (!*base) {
    if (document_has_existed()) return register_unavailable();
    return nullptr;
  }
  note_existed();
  auto document = parse_provenance_document(**base);
  if (!document) return register_unavailable();
  TRY(document->validate());
  auto journal = journal_->read(kMaxJournalBytes);
  if (!journal) return register_unavailable();
  auto replay = TRY(replay_journal(**base, journal->value_or(std::string()), *document));

  // Kept only when both files are still the ones stamped before the reads.
  auto base_after = register_file_stamp(file_->path());
  auto journal_after = register_file_stamp(journal_->path());
  Cache read{base_stamp->value_or(RegisterFileStamp{}), *journal_stamp, (*base)->size(), journal_header(**base),
             std::move(*document), std::move(replay)};
  cache_ = std::move(read);
  if (!*base_stamp || !base_after || !journal_after || *base_after != *base_stamp || *journal_after != *journal_stamp) {
    cache_->base = RegisterFileStamp{};  // never matches a real file: read again next time
  }
  return &*cache_;
}

Result<std::optional<SnapshotProvenanceDocument>> SnapshotProvenance::load(const WriteLockScope& scope) {
  TRY(scope.verify());
  std::optional<SnapshotProvenanceDocument> document;
  {
    std::lock_guard lock(mutex_);
    const Cache* cache = TRY(current());
    if (cache) document = cache->document;
  }
  TRY(scope.verify());
  return document;
}

Result<std::optional<RegisterReading>> SnapshotProvenance::read_unlocked() {
  std::lock_guard lock(mutex_);
  const Cache* cache = TRY(current());
  if (!cache) return std::optional<RegisterReading>();
  return std::optional<RegisterReading>(RegisterReading{cache->document, {cache->base, cache->replay.valid_bytes}});
}

Result<std::optional<std::unordered_set<std::string>>> SnapshotProvenance::changed_since(const WriteLockScope& scope,
                                                                                         const RegisterVersion& version) {
  TRY(scope.verify());
  std::lock_guard lock(mutex_);
  const Cache* cache = TRY(current());
  using Names = std::optional<std::unordered_set<std::string>>;
  if (!cache || cache->base != version.base || cache->replay.valid_bytes < version.journalEnd) return Names();
  std::unordered_set<std::string> names;
  for (const JournalReplay::Applied& record : cache->replay.records) {
    if (record.end > version.journalEnd) names.insert(record.touched.begin(), record.touched.end());
  }
  return Names(std::move(names));
}

Status SnapshotProvenance::write_base(const SnapshotProvenanceDocument& changed) {
  auto text = serialize_provenance_document(changed);
  if (!text || text->size() > kMaxProvenanceBytes) return register_unavailable();
  cache_.reset();
  fs::ReplaceResult written = file_->replace(*text);
  switch (written.outcome) {
    case fs::ReplaceOutcome::Failed:
      return register_unavailable();
    case fs::ReplaceOutcome::PublishedUnconfirmed:
      note_existed();
      return register_uncertain();
    case fs::ReplaceOutcome::Committed:
      note_existed();
      break;
  }
  // A journal that could not be started stays the old base's, which every reader ignores.
  (void)journal_->replace(journal_header(*text));
  return {};
}

Status SnapshotProvenance::save(const WriteLockScope& scope, const std::optional<SnapshotProvenanceDocument>& loaded,
                                const SnapshotProvenanceDocument& changed, std::span<const std::string> named) {
  ProvenanceJournalRecord record = diff_documents(loaded.value_or(SnapshotProvenanceDocument{}), changed);
  record.named.assign(named.begin(), named.end());
  if (!loaded || !record.empty()) {
    TRY(scope.verify());
    TRY(loaded ? changed.validate_change(record) : changed.validate());
    std::lock_guard lock(mutex_);
    auto payload = serialize_journal_record(record);
    if (!payload) return register_unavailable();
    const std::string line = journal_line(*payload);
    // Also compacted when base and journal together could pass the document's cap: the
    // rewrite measures the document and refuses one that is too large.
    const bool compaction_due =
        !loaded || !cache_ ||
        cache_->replay.valid_bytes + line.size() > std::max<std::uint64_t>(kMinCompactionBytes, cache_->baseBytes) ||
        cache_->baseBytes + cache_->replay.valid_bytes + line.size() > kMaxProvenanceBytes;
    if (compaction_due) {
      // The base is rewritten anyway: sources whose folders are gone and on which no entry
      // depends leave the register with it.
      SnapshotProvenanceDocument compacted = changed;
      compacted.drop_sources(
          [](const ProvenanceSource& source) { return !verify_source_directory(source.path, source.identity); });
      TRY(compacted.validate());
      TRY(write_base(compacted));
    } else {
      const bool appended = cache_->replay.header_matches
                                ? append_to_journal(journal_->path(), line, cache_->replay.valid_bytes).has_value()
                                : journal_->replace(cache_->header + line).outcome == fs::ReplaceOutcome::Committed;
      // A cut-short append leaves a torn line that every reader drops, but whether the line
      // reached the disk whole is not known.
      if (!appended) {
        cache_.reset();
        return register_uncertain();
      }
      auto journal_stamp = register_file_stamp(journal_->path());
      if (!journal_stamp || !*journal_stamp) {
        cache_.reset();
      } else {
        if (!cache_->replay.header_matches) {
          cache_->replay = JournalReplay{true, cache_->header.size(), {}};
        }
        cache_->replay.valid_bytes += line.size();
        cache_->replay.records.push_back({cache_->replay.valid_bytes, touched_names(record)});
        cache_->journal = *journal_stamp;
        cache_->document = changed;
      }
    }
    if (!scope.verify()) return register_uncertain();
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
  TRY(document.find_or_add_source(path, identity));
  TRY(save(scope, loaded, document));
  // A compaction may have numbered the sources again.
  auto saved = TRY(load(scope));
  if (!saved) return register_unavailable();
  return saved->find_or_add_source(path, identity);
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
    if (snapshot.namedIn && std::ranges::find(*snapshot.namedIn, generation) == snapshot.namedIn->end()) {
      snapshot.namedIn->push_back(generation);
    }
    recorded.push_back(snapshot.name);
  }
  // The names go to the journal even when nothing else changed: a release whose audit ran
  // before this write learns that its copy may be named again.
  TRY(save(scope, loaded, document, recorded));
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
