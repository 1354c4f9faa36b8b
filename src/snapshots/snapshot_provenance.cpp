/*
 * Stores snapshot copies, the folders that may name them and how far their publication went, in a
 * base file plus a journal of later changes. Methods that change entries or sources hand a
 * callback to edit(), which gets the document from current(), collects the changes as one record
 * and either appends it or has write_base() fold it into a new base. The cached document is served
 * while the stamps of both files match, so a write must update the cache or drop it. An uncertain
 * result, unlike an unavailable one, means a write may have taken effect.
 */
#include "snapshots/snapshot_provenance.h"


#include <algorithm>

#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "fs/path_parts.h"
#include "snapshots/provenance_paths.h"
#include "snapshots/register_edit.h"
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

// The pointer leads into cache_, so it may be used only while mutex_ is held and until the cache
// is reset. A null pointer means the register never existed in this run; a register that cannot be
// read is an error instead.
Result<const SnapshotProvenance::Cache*> SnapshotProvenance::current() {
  // Stamps are taken before the reads and compared with new ones after them. Taking them only
  // afterwards could pair old content with the stamp of a newer file, and the cache would then
  // serve it as current.
  auto base_stamp = register_file_stamp(file_->path());
  auto journal_stamp = register_file_stamp(journal_->path());
  if (!base_stamp || !journal_stamp) return register_unavailable();
  if (cache_ && *base_stamp && cache_->base == **base_stamp && cache_->journal == *journal_stamp) return &*cache_;
  cache_.reset();
  // Files already refused as they stand are not read again: every command would pay for it.
  if (refused_ && *base_stamp && refused_->base == **base_stamp && refused_->journal == *journal_stamp) {
    note_existed();
    return register_unavailable();
  }
  refused_.reset();

  auto base = file_->read(kMaxProvenanceBytes);
  if (!base) return register_unavailable();
  if (!*base) {
    // A base that vanished after being seen is an error, not an empty register: starting afresh
    // would forget copies that sidecars may still name.
    if (document_has_existed()) return register_unavailable();
    return nullptr;
  }
  note_existed();
  auto journal = journal_->read(kMaxJournalBytes);
  if (!journal) return register_unavailable();
  auto read = read_register(**base, journal->value_or(std::string()));
  auto base_after = register_file_stamp(file_->path());
  auto journal_after = register_file_stamp(journal_->path());
  const bool steady = *base_stamp && base_after && journal_after && *base_after == *base_stamp &&
                      *journal_after == *journal_stamp;
  if (!read) {
    // Only a steady refusal is remembered. Content that changed during the reads may be a mix of
    // two states and can turn out readable at the next call.
    if (steady) refused_ = Refused{**base_stamp, *journal_stamp};
    return std::unexpected(read.error());
  }

  // Kept only when both files are still the ones stamped before the reads.
  cache_ = Cache{base_stamp->value_or(RegisterFileStamp{}), *journal_stamp, (*base)->size(), journal_header(**base),
                 std::move(read->document), std::move(read->replay)};
  if (!steady) cache_->base = RegisterFileStamp{};  // never matches a real file: read again next time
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

// current() fails alike for an unreadable file and for refused content, so both files are read
// again here, with wider caps, to tell the two apart.
Result<std::optional<std::pair<std::string, std::string>>> SnapshotProvenance::damaged_bytes(
    const WriteLockScope& scope) {
  using Damaged = std::optional<std::pair<std::string, std::string>>;
  TRY(scope.verify());
  std::lock_guard lock(mutex_);
  // Readable or absent: the document read stays in the cache for the start-up's first use.
  if (current()) return Damaged();
  // A file somewhat over its cap is damaged content too; one far larger is left to the user.
  auto base = file_->read(4 * kMaxProvenanceBytes);
  if (!base) return register_unavailable();
  if (!*base) return Damaged();
  auto journal = journal_->read(4 * kMaxJournalBytes);
  if (!journal) return register_unavailable();
  std::string journal_bytes = journal->value_or(std::string());
  if (read_register(**base, journal_bytes)) return Damaged();
  return Damaged(std::pair(std::move(**base), std::move(journal_bytes)));
}

Status SnapshotProvenance::replace_with(const WriteLockScope& scope, const SnapshotProvenanceDocument& document) {
  TRY(scope.verify());
  TRY(document.validate());
  {
    std::lock_guard lock(mutex_);
    // With the cache gone, write_base() cannot take its same_base path, so the base file itself is
    // replaced. The document was validated above, before anything on disk is touched.
    cache_.reset();
    refused_.reset();
    TRY(write_base(document));
  }
  return scope.verify();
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
  // Journal positions compare only within one base and one growing journal. Another base, or a
  // journal now shorter than the reading, gives no answer, and the release then audits again.
  if (!cache || cache->base != version.base || cache->replay.valid_bytes < version.journalEnd) return Names();
  std::unordered_set<std::string> names;
  for (const JournalReplay::Applied& record : cache->replay.records) {
    // With a reading that ended at 450 and records ending at 300, 450 and 520, only the names of
    // the last are collected.
    if (record.end > version.journalEnd) names.insert(record.touched.begin(), record.touched.end());
  }
  return Names(std::move(names));
}

Status SnapshotProvenance::write_base(const SnapshotProvenanceDocument& changed) {
  auto text = serialize_provenance_document(changed);
  if (!text || text->size() > kMaxProvenanceBytes) return register_unavailable();
  const std::string header = journal_header(*text);
  // A compaction whose base comes out byte for byte as the one on disk (the journal's changes
  // cancelled out) would leave the old journal naming it, and its records would be replayed
  // again onto a base that already holds them. The base stays; the journal starts again.
  const bool same_base = cache_ && cache_->header == header;
  // same_base had to be worked out first, as it needs the cached header. The cache goes before the
  // write, so whatever the outcome, the next current() reads the files again.
  cache_.reset();
  if (same_base) {
    switch (journal_->replace(header).outcome) {
      case fs::ReplaceOutcome::Failed:
        return register_unavailable();
      case fs::ReplaceOutcome::PublishedUnconfirmed:
        return register_uncertain();
      case fs::ReplaceOutcome::Committed:
        return {};
    }
  }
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

// Changes are staged in a RegisterEdit and reach the cached document or the disk only after the
// callback succeeds. mutex_ is not recursive and stays held throughout, so a callback must not
// call a method that locks it, such as known_source().
Status SnapshotProvenance::edit(const WriteLockScope& scope, const RegisterEditing& change, WhenAbsent absent) {
  TRY(scope.verify());
  std::lock_guard lock(mutex_);
  const Cache* cache = TRY(current());
  const bool existed = cache != nullptr;
  if (!existed && absent == WhenAbsent::LeaveAbsent) return scope.verify();
  const SnapshotProvenanceDocument none;
  ProvenanceJournalRecord record;
  {
    RegisterEdit edit(existed ? cache->document : none);
    TRY(change(edit));
    record = edit.take_record();
  }
  // An empty record still goes on when there is no register yet, so that a first edit creates the
  // base.
  if (existed && record.empty()) return scope.verify();
  TRY(scope.verify());
  auto payload = serialize_journal_record(record);
  if (!payload) return register_unavailable();
  const std::string line = journal_line(*payload);
  // Also compacted when base and journal together could pass the document's cap: the
  // rewrite measures the document and refuses one that is too large.
  const bool compaction_due =
      !existed ||
      cache_->replay.valid_bytes + line.size() > std::max<std::uint64_t>(kMinCompactionBytes, cache_->baseBytes) ||
      cache_->baseBytes + cache_->replay.valid_bytes + line.size() > kMaxProvenanceBytes;
  // The journal may grow to the size of the base, which spreads the cost of a rewrite over many
  // edits. Taking a minimum of 100 bytes and a base of 1000, well under the cap, a journal of 960
  // still accepts a line of 40, while a line of 41 brings a rewrite. For a new register, !existed
  // ends the test before cache_ is dereferenced.
  if (compaction_due) {
    SnapshotProvenanceDocument compacted = existed ? cache_->document : none;
    TRY(apply_journal_record(compacted, record));
    TRY(compacted.validate());
    // The base is rewritten anyway: sources whose folders are gone and on which no entry
    // depends leave the register with it.
    compacted.drop_sources(
        [](const ProvenanceSource& source) { return !verify_source_directory(source.path, source.identity); });
    TRY(compacted.validate());
    TRY(write_base(compacted));
  } else {
    // The cached document takes the change before it is written; a change it refuses, or a
    // write that fails, leaves the register to be read again.
    if (!apply_journal_record(cache_->document, record) || !cache_->document.validate_change(record)) {
      cache_.reset();
      return register_unavailable();
    }
    // A journal whose header does not match this base cannot be extended, so it is replaced by the
    // right header and the new line together. This can happen after write_base() could not start a
    // journal.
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
      // valid_bytes is raised before the record is pushed, so the record carries the position
      // after its own line. With a new header of 80 bytes and a line of 40 it ends at 120, and a
      // reading that stopped at 80 sees it as a change.
      if (!cache_->replay.header_matches) cache_->replay = JournalReplay{true, cache_->header.size(), {}};
      cache_->replay.valid_bytes += line.size();
      cache_->replay.records.push_back({cache_->replay.valid_bytes, touched_names(record)});
      cache_->journal = *journal_stamp;
    }
  }
  // By now the change has been written, so losing the lock's proof makes the outcome uncertain
  // rather than unavailable.
  if (!scope.verify()) return register_uncertain();
  return {};
}

Result<std::uint64_t> SnapshotProvenance::known_source(const WriteLockScope& scope, std::string_view path,
                                                       const fs::DirectoryIdentity& identity) {
  TRY(scope.verify());
  std::lock_guard lock(mutex_);
  const Cache* cache = TRY(current());
  if (!cache) return register_unavailable();
  auto generation = cache->document.find_source(path, identity);
  if (!generation) return register_unavailable();
  return *generation;
}

Status SnapshotProvenance::reserve_snapshot(const WriteLockScope& scope, std::string_view source_path,
                                            const fs::DirectoryIdentity& source_identity, std::string_view name,
                                            const receipts::WorkToken& token, std::string_view expected_sidecar,
                                            const SnapshotAbsence& absent) {
  TRY(scope.verify());
  TRY(verify_source_directory(source_path, source_identity));
  auto parts = parse_snapshot_name(name);
  // The name must carry the very receipt and revision of the token, since a release compares the
  // two again before it deletes the copy.
  if (!parts || parts->receiptId != token.receiptId || parts->contentRevision != token.contentRevision ||
      !is_expected_sidecar_path(expected_sidecar, source_path)) {
    return register_unavailable();
  }
  return edit(scope, [&](RegisterEdit& edit) -> Status {
    auto generation = TRY(edit.source_generation(source_path, source_identity));
    if (absent) {
      // The name being reserved is spared: its file need not exist yet, and on a repeated
      // reservation its entry would otherwise be retired.
      for (const ProvenanceSnapshot& entry : edit.before().snapshots) {
        if (entry.name != name && absent(entry.name)) edit.remove(entry.name);
      }
    }
    if (const ProvenanceSnapshot* existing = edit.find(name)) {
      if (existing->token != token || existing->sourceGeneration != generation ||
          !fs::same_path(existing->expectedSidecar, expected_sidecar)) {
        return register_unavailable();
      }
      return {};
    }
    if (edit.snapshot_count() >= kMaxProvenanceEntries) return register_unavailable();
    // The entry starts without a file identity, and find_provenance_entry() matches only bound
    // ones, so an existing copy cannot be released before bind_identity() has run.
    edit.add(ProvenanceSnapshot{std::string(name), token, generation, std::string(expected_sidecar), std::nullopt,
                                PublicationState::NeverAttempted});
    return {};
  });
}

Status SnapshotProvenance::retire_snapshot(const WriteLockScope& scope, std::string_view name,
                                           const SnapshotAbsence& absent) {
  return edit(
      scope,
      [&](RegisterEdit& edit) -> Status {
        // Unlike in reserve_snapshot(), `absent` is required here; it is asked only when the
        // register holds the name.
        if (edit.find(name) && absent(name)) edit.remove(name);
        return {};
      },
      WhenAbsent::LeaveAbsent);
}

Status SnapshotProvenance::bind_identity(const WriteLockScope& scope, std::string_view name,
                                         const FileIdentity& identity) {
  if (!identity.is_valid()) return register_unavailable();
  return edit(scope, [&](RegisterEdit& edit) -> Status {
    ProvenanceSnapshot* entry = edit.change(name);
    if (!entry) return register_unavailable();
    if (!entry->identity) {
      entry->identity = identity;
    } else if (*entry->identity != identity) {
      return register_unavailable();  // bound once, never changed
    }
    return {};
  });
}

Result<std::uint64_t> SnapshotProvenance::register_source(const WriteLockScope& scope, std::string_view path,
                                                          const fs::DirectoryIdentity& identity) {
  TRY(scope.verify());
  TRY(verify_source_directory(path, identity));
  TRY(edit(scope, [&](RegisterEdit& edit) -> Status {
    TRY(edit.source_generation(path, identity));
    return {};
  }));
  // A compaction may have numbered the sources again.
  return known_source(scope, path, identity);
}

Result<std::vector<std::string>> SnapshotProvenance::record_sidecar_write(const WriteLockScope& scope,
                                                                          std::string_view source_path,
                                                                          const fs::DirectoryIdentity& source_identity,
                                                                          std::span<const std::string> names,
                                                                          bool mark_opaque) {
  TRY(scope.verify());
  TRY(verify_source_directory(source_path, source_identity));
  auto wanted = TRY(snapshot_name_set(names));
  std::vector<std::string> recorded;
  TRY(edit(scope, [&](RegisterEdit& edit) -> Status {
    recorded.clear();
    auto generation = TRY(edit.source_generation(source_path, source_identity));
    if (mark_opaque) edit.source(generation).opaque = true;
    for (const ProvenanceSnapshot& entry : edit.before().snapshots) {
      if (!wanted.contains(entry.name)) continue;
      const bool named_here =
          !entry.namedIn || std::ranges::find(*entry.namedIn, generation) != entry.namedIn->end();
      // change() is called only where something differs. A published entry stays published and
      // just gains the folder: named in {2} and written into generation 5, it becomes {2, 5}. An
      // entry without a namedIn list counts as named here, so the push below has a list to extend.
      if (entry.publication == PublicationState::NeverAttempted || !named_here) {
        ProvenanceSnapshot& changed = *edit.change(entry.name);
        if (changed.publication == PublicationState::NeverAttempted) changed.publication = PublicationState::Possible;
        if (!named_here) changed.namedIn->push_back(generation);
      }
      recorded.push_back(entry.name);
    }
    // The names go to the journal even when nothing else changed: a release whose audit ran
    // before this write learns that its copy may be named again.
    edit.note_named(recorded);
    return {};
  }));
  return recorded;
}

Status SnapshotProvenance::mark_published(const WriteLockScope& scope, std::span<const std::string> names) {
  auto wanted = TRY(snapshot_name_set(names));
  return edit(scope, [&](RegisterEdit& edit) -> Status {
    // Matches are counted against the set, in which duplicates have collapsed. Two distinct names
    // with one of them unknown give 1 against 2, and the error discards the whole change,
    // including entries already marked.
    std::size_t marked = 0;
    for (const ProvenanceSnapshot& entry : edit.before().snapshots) {
      if (!wanted.contains(entry.name)) continue;
      if (entry.publication != PublicationState::Published) {
        edit.change(entry.name)->publication = PublicationState::Published;
      }
      ++marked;
    }
    if (marked != wanted.size()) return register_unavailable();
    return {};
  });
}

fs::RegisterSource source_registrar(SnapshotProvenance& provenance, const WriteLockScope& scope) {
  return [&provenance, &scope](const std::string& path, const fs::DirectoryIdentity& identity) -> Status {
    TRY(provenance.register_source(scope, path, identity));
    return {};
  };
}

Status verify_source_directory(std::string_view path, const fs::DirectoryIdentity& identity) {
  if (!is_safe_absolute_path(path) || !identity.is_valid()) return register_unavailable();
  // A path that does not resolve to itself is refused, so a folder reached through a link is not
  // recorded under that spelling.
  auto canonical = fs::canonical_path(path);
  if (!canonical || !fs::same_path(*canonical, path)) return register_unavailable();
  auto folder = fs::open_directory_nofollow(path);
  if (!folder) return register_unavailable();
  // The identity comes from the opened handle, not from the path, so a different folder put in
  // place after the checks above does not pass as the recorded one.
  auto current = fs::file_identity(folder->get());
  if (!current || *current != identity) return register_unavailable();
  return {};
}

Result<std::unordered_set<std::string>> snapshot_name_set(std::span<const std::string> names) {
  // The cap counts the names as given, so 10001 copies of one name are refused although they would
  // collapse to one.
  if (names.size() > kMaxProvenanceEntries) return register_unavailable();
  std::unordered_set<std::string> set;
  for (const std::string& name : names) {
    if (!parse_snapshot_name(name)) return register_unavailable();
    set.insert(name);
  }
  return set;
}

}  // namespace kestrova::snapshots
