/*
 * Checks and edits the in-memory register that ties snapshots to the source folders whose sidecars
 * may name them. Sources are numbered from 1 by position, and snapshots refer to them by that
 * number, so additions go at the end and removals renumber both sides. validate tests the whole
 * document, while validate_change tests what one journal record touched. Both answer a broken rule
 * with the same unavailable error.
 */
#include "snapshots/provenance_document.h"

#include <algorithm>
#include <unordered_set>

#include "fs/path_parts.h"
#include "snapshots/messages.h"
#include "snapshots/provenance_paths.h"
#include "snapshots/snapshot_name.h"

namespace kestrova::snapshots {
namespace {

// Paths compared component by component: the same components give the same key.
std::string path_key(std::string_view path) { return fs::join_absolute(fs::split_path(path).components); }

// A file number can be reused after a folder is deleted, so the creation time is compared as well.
bool same_directory_identity(const fs::DirectoryIdentity& a, const fs::DirectoryIdentity& b) {
  return a.device == b.device && a.fileId == b.fileId && a.createdNanos == b.createdNanos;
}

}  // namespace

std::unexpected<CommandError> register_unavailable() {
  return fail(codes::kStorageUnavailable, messages::kRegisterUnavailable);
}

std::unexpected<CommandError> register_uncertain() {
  return fail(codes::kStorageCommitUncertain, messages::kRegisterUncertain);
}

std::string_view publication_text(PublicationState state) {
  switch (state) {
    case PublicationState::NeverAttempted:
      return "neverAttempted";
    case PublicationState::Possible:
      return "possible";
    case PublicationState::Published:
      return "published";
  }
  return "neverAttempted";
}

namespace {

std::string source_key(const ProvenanceSource& source) {
  // A path holds no NUL byte, so the key separates path and identity unambiguously.
  std::string key = path_key(source.path);
  key += '\0';
  key += fs::directory_identity_to_json(source.identity).dump();
  return key;
}

// The generation is the position plus 1: the source at index 0 must carry 1. Other functions index
// sources on this rule.
bool valid_source_at(const ProvenanceSource& source, std::size_t index) {
  return source.generation == index + 1 && is_safe_absolute_path(source.path) && source.identity.is_valid();
}

// Every rule of one entry but the uniqueness of its name.
bool valid_snapshot(const ProvenanceSnapshot& snapshot, const std::vector<ProvenanceSource>& sources) {
  // This range test must come first, because the sidecar check below indexes sources with the
  // generation minus 1.
  if (snapshot.sourceGeneration < 1 || snapshot.sourceGeneration > sources.size()) return false;
  auto parts = parse_snapshot_name(snapshot.name);
  if (!parts || parts->receiptId != snapshot.token.receiptId || parts->contentRevision != snapshot.token.contentRevision) {
    return false;
  }
  if (!is_expected_sidecar_path(snapshot.expectedSidecar, sources[snapshot.sourceGeneration - 1].path)) return false;
  if (snapshot.identity && !snapshot.identity->is_valid()) return false;
  if (snapshot.namedIn) {
    for (std::uint64_t generation : *snapshot.namedIn) {
      if (generation < 1 || generation > sources.size()) return false;
    }
  }
  return true;
}

}  // namespace

Status SnapshotProvenanceDocument::validate() const {
  if (schemaVersion != kProvenanceSchemaVersion) return register_unavailable();
  if (sources.size() > kMaxProvenanceEntries || snapshots.size() > kMaxProvenanceEntries) {
    return register_unavailable();
  }
  std::unordered_set<std::string> source_keys;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (!valid_source_at(sources[i], i)) return register_unavailable();
    if (!source_keys.insert(source_key(sources[i])).second) return register_unavailable();
  }
  std::unordered_set<std::string_view> names;
  for (const ProvenanceSnapshot& snapshot : snapshots) {
    if (!valid_snapshot(snapshot, sources)) return register_unavailable();
    if (!names.insert(snapshot.name).second) return register_unavailable();
  }
  return {};
}

// The record only says which generations and names to look at; the entries tested are the
// document's own, so the change must already be applied to it.
Status SnapshotProvenanceDocument::validate_change(const ProvenanceJournalRecord& change) const {
  if (schemaVersion != kProvenanceSchemaVersion) return register_unavailable();
  if (sources.size() > kMaxProvenanceEntries || snapshots.size() > kMaxProvenanceEntries) {
    return register_unavailable();
  }
  for (const ProvenanceSource& source : change.sources) {
    // Generation 0 wraps to a huge index, which the test below rejects before anything is indexed.
    const std::size_t index = source.generation - 1;
    if (source.generation < 1 || index >= sources.size() || !valid_source_at(sources[index], index)) {
      return register_unavailable();
    }
    const std::string key = source_key(sources[index]);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (i != index && source_key(sources[i]) == key) return register_unavailable();
    }
  }
  if (!change.sources.empty()) {
    // A changed source may be the folder of any entry's expected sidecar.
    for (const ProvenanceSnapshot& snapshot : snapshots) {
      if (!valid_snapshot(snapshot, sources)) return register_unavailable();
    }
  }
  for (const ProvenanceSnapshot& changed : change.snapshots) {
    std::size_t seen = 0;
    for (const ProvenanceSnapshot& snapshot : snapshots) {
      if (snapshot.name != changed.name) continue;
      // A changed name that the document no longer holds passes with seen at 0; one held twice
      // fails on the second match.
      if (++seen > 1 || !valid_snapshot(snapshot, sources)) return register_unavailable();
    }
  }
  return {};
}

bool same_source(const ProvenanceSource& source, std::string_view path, const fs::DirectoryIdentity& identity) {
  return same_directory_identity(source.identity, identity) && path_key(source.path) == path_key(path);
}

std::optional<std::uint64_t> SnapshotProvenanceDocument::find_source(std::string_view path,
                                                                     const fs::DirectoryIdentity& identity) const {
  const std::string key = path_key(path);
  for (const ProvenanceSource& source : sources) {
    // Path and identity must both match, so a folder recreated at the same path is not taken for
    // the old one.
    if (same_directory_identity(source.identity, identity) && path_key(source.path) == key) return source.generation;
  }
  return std::nullopt;
}

Result<std::uint64_t> SnapshotProvenanceDocument::find_or_add_source(std::string_view path,
                                                                     const fs::DirectoryIdentity& identity) {
  if (auto known = find_source(path, identity)) return *known;
  if (sources.size() >= kMaxProvenanceEntries) return register_unavailable();
  // The new number equals the new entry's position plus 1, which valid_source_at demands; with 2
  // sources the next is 3.
  const std::uint64_t generation = sources.size() + 1;
  sources.push_back(ProvenanceSource{generation, std::string(path), identity, false});
  return generation;
}

// The pointer leads into the vector and is invalid once an insertion or removal moves the entries.
ProvenanceSnapshot* SnapshotProvenanceDocument::find_snapshot(std::string_view name) {
  for (ProvenanceSnapshot& snapshot : snapshots) {
    if (snapshot.name == name) return &snapshot;
  }
  return nullptr;
}

const ProvenanceSnapshot* SnapshotProvenanceDocument::find_snapshot(std::string_view name) const {
  return const_cast<SnapshotProvenanceDocument*>(this)->find_snapshot(name);
}

std::vector<std::uint64_t> SnapshotProvenanceDocument::naming_scope(const ProvenanceSnapshot& snapshot) const {
  std::vector<std::uint64_t> scope;
  for (const ProvenanceSource& source : sources) {
    // An entry without namedIn takes in every source. With source generation 1, namedIn holding 2,
    // source 3 opaque and source 4 plain, the scope is 1, 2, 3.
    const bool named = !snapshot.namedIn || std::ranges::find(*snapshot.namedIn, source.generation) !=
                                                snapshot.namedIn->end();
    if (source.opaque || named || source.generation == snapshot.sourceGeneration) scope.push_back(source.generation);
  }
  return scope;
}

bool SnapshotProvenanceDocument::drop_sources(const std::function<bool(const ProvenanceSource&)>& gone) {
  std::vector<bool> depended(sources.size() + 1, false);
  for (const ProvenanceSnapshot& snapshot : snapshots) {
    // Returning here also guarantees that namedIn can be dereferenced in the renumbering at the
    // end.
    if (!snapshot.namedIn) return false;  // such an entry may be named in any folder
    if (snapshot.sourceGeneration < depended.size()) depended[snapshot.sourceGeneration] = true;
    for (std::uint64_t generation : *snapshot.namedIn) {
      if (generation < depended.size()) depended[generation] = true;
    }
  }
  // Maps old numbers to new ones as kept sources close the gaps: if 2 of 3 is dropped, 1 stays 1
  // and 3 becomes 2, so an entry pointing at 3 must then point at 2.
  std::vector<std::uint64_t> renumbered(sources.size() + 1, 0);
  std::vector<ProvenanceSource> kept;
  for (const ProvenanceSource& source : sources) {
    // The callback is asked only about sources that no entry depends on and that are not opaque.
    if (!depended[source.generation] && !source.opaque && gone(source)) continue;
    kept.push_back(source);
    kept.back().generation = kept.size();
    renumbered[source.generation] = kept.size();
  }
  // Nothing dropped means that no number changed, so the document is left alone.
  if (kept.size() == sources.size()) return false;
  sources = std::move(kept);
  for (ProvenanceSnapshot& snapshot : snapshots) {
    // Sources that entries depend on were all kept, so valid references never map to 0.
    snapshot.sourceGeneration = renumbered[snapshot.sourceGeneration];
    for (std::uint64_t& generation : *snapshot.namedIn) generation = renumbered[generation];
  }
  return true;
}

}  // namespace kestrova::snapshots
