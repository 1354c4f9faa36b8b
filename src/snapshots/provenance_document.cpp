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

Status SnapshotProvenanceDocument::validate() const {
  if (schemaVersion != kProvenanceSchemaVersion) return register_unavailable();
  if (sources.size() > kMaxProvenanceEntries || snapshots.size() > kMaxProvenanceEntries) {
    return register_unavailable();
  }
  std::unordered_set<std::string> source_keys;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const ProvenanceSource& source = sources[i];
    if (source.generation != i + 1 || !is_safe_absolute_path(source.path) || !source.identity.is_valid()) {
      return register_unavailable();
    }
    // A path holds no NUL byte, so the key separates path and identity unambiguously.
    std::string key = path_key(source.path);
    key += '\0';
    key += fs::directory_identity_to_json(source.identity).dump();
    if (!source_keys.insert(std::move(key)).second) return register_unavailable();
  }
  std::unordered_set<std::string_view> names;
  for (const ProvenanceSnapshot& snapshot : snapshots) {
    if (snapshot.sourceGeneration < 1 || snapshot.sourceGeneration > sources.size()) return register_unavailable();
    auto parts = parse_snapshot_name(snapshot.name);
    if (!parts || parts->receiptId != snapshot.token.receiptId ||
        parts->contentRevision != snapshot.token.contentRevision) {
      return register_unavailable();
    }
    if (!names.insert(snapshot.name).second) return register_unavailable();
    if (!is_expected_sidecar_path(snapshot.expectedSidecar, sources[snapshot.sourceGeneration - 1].path)) {
      return register_unavailable();
    }
    if (snapshot.identity && !snapshot.identity->is_valid()) return register_unavailable();
    if (snapshot.namedIn) {
      for (std::uint64_t generation : *snapshot.namedIn) {
        if (generation < 1 || generation > sources.size()) return register_unavailable();
      }
    }
  }
  return {};
}

Result<std::uint64_t> SnapshotProvenanceDocument::find_or_add_source(std::string_view path,
                                                                     const fs::DirectoryIdentity& identity) {
  const std::string key = path_key(path);
  for (const ProvenanceSource& source : sources) {
    if (same_directory_identity(source.identity, identity) && path_key(source.path) == key) return source.generation;
  }
  if (sources.size() >= kMaxProvenanceEntries) return register_unavailable();
  const std::uint64_t generation = sources.size() + 1;
  sources.push_back(ProvenanceSource{generation, std::string(path), identity, false});
  return generation;
}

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
    const bool named = !snapshot.namedIn || std::ranges::find(*snapshot.namedIn, source.generation) !=
                                                snapshot.namedIn->end();
    if (source.opaque || named || source.generation == snapshot.sourceGeneration) scope.push_back(source.generation);
  }
  return scope;
}

}  // namespace kestrova::snapshots
