#pragma once
// The document of the snapshot provenance register: where every processing image came from
// and how far the publication of a sidecar that names it has got. Sources only accumulate;
// a snapshot entry lives while its file may exist.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "core/json.h"
#include "fs/directory_identity.h"
#include "receipts/work_token.h"
#include "snapshots/file_identity.h"

namespace kestrova::snapshots {

inline constexpr std::uint32_t kProvenanceSchemaVersion = 1;
inline constexpr std::size_t kMaxProvenanceEntries = 10000;
inline constexpr std::size_t kMaxProvenanceBytes = 16 * 1024 * 1024;

// The reader's own texts; callers only ever see the register's STORAGE_UNAVAILABLE.
inline constexpr std::string_view kListLimitText = "provenance list limit";
inline constexpr std::string_view kPublicationStateText = "unsupported publication state";

enum class PublicationState { NeverAttempted, Possible, Published };

// "neverAttempted", "possible", "published".
std::string_view publication_text(PublicationState state);

struct ProvenanceSource {
  std::uint64_t generation = 0;  // 1-based position in the list
  std::string path;              // canonical absolute folder path
  fs::DirectoryIdentity identity;
  bool opaque = false;  // a sidecar was written here whose references could not all be read
  bool operator==(const ProvenanceSource&) const = default;
};

struct ProvenanceSnapshot {
  std::string name;  // file name in the processing-image folder
  receipts::WorkToken token;
  std::uint64_t sourceGeneration = 0;
  std::string expectedSidecar;           // lies directly in the source folder
  std::optional<FileIdentity> identity;  // none until the file is created and bound
  PublicationState publication = PublicationState::NeverAttempted;
  // Generations of the folders into which a sidecar write naming this copy was recorded.
  // None for an entry of an older register that had already been named somewhere: any
  // folder may then name it.
  std::optional<std::vector<std::uint64_t>> namedIn = std::vector<std::uint64_t>{};
  bool operator==(const ProvenanceSnapshot&) const = default;
};

struct ProvenanceJournalRecord;

// Whether the source is the folder of this path (compared by components) and identity.
bool same_source(const ProvenanceSource& source, std::string_view path, const fs::DirectoryIdentity& identity);

struct SnapshotProvenanceDocument {
  std::uint32_t schemaVersion = kProvenanceSchemaVersion;
  std::vector<ProvenanceSource> sources;
  std::vector<ProvenanceSnapshot> snapshots;
  bool operator==(const SnapshotProvenanceDocument&) const = default;

  // The invariants checked after every read and before every write; ERR when one fails.
  Status validate() const;
  // The same for a valid document changed by `change` only: the changed sources and entries
  // are checked against the whole (a changed source checks every entry again).
  Status validate_change(const ProvenanceJournalRecord& change) const;
  // The generation of the source with this path (compared by components) and identity,
  // appended when there is none; ERR when 10000 sources are already recorded.
  Result<std::uint64_t> find_or_add_source(std::string_view path, const fs::DirectoryIdentity& identity);
  // The same without appending; none when no source matches.
  std::optional<std::uint64_t> find_source(std::string_view path, const fs::DirectoryIdentity& identity) const;
  ProvenanceSnapshot* find_snapshot(std::string_view name);
  const ProvenanceSnapshot* find_snapshot(std::string_view name) const;
  // The generations of the folders whose sidecars may name the copy: the folder of its
  // expected sidecar, every folder a recorded sidecar write named it in, and every opaque
  // folder; every folder when the entry does not know where it was named.
  std::vector<std::uint64_t> naming_scope(const ProvenanceSnapshot& snapshot) const;
  // Removes the sources that `gone` reports and on which no entry depends (none may name a
  // copy), numbering the rest again; an opaque source stays. Answers whether any went.
  bool drop_sources(const std::function<bool(const ProvenanceSource&)>& gone);
};

// The reading rules: one object, every listed key required, no other key, no key twice,
// unsigned integers that fit, at most 10000 list elements. The failure text is internal.
std::expected<SnapshotProvenanceDocument, std::string> parse_provenance_document(std::string_view text);
// Compact JSON with the keys in their fixed order; none when it cannot be serialised.
std::optional<std::string> serialize_provenance_document(const SnapshotProvenanceDocument& document);

// One change appended to the register's journal: sources set by generation (the next one
// appended), snapshot entries set by name (a new name appended), entries removed by name,
// and the names a sidecar write named (kept so that a release can tell whether a write since
// its audit may have named its copy).
struct ProvenanceJournalRecord {
  std::vector<ProvenanceSource> sources;
  std::vector<ProvenanceSnapshot> snapshots;
  std::vector<std::string> removed;
  std::vector<std::string> named;
  bool empty() const { return sources.empty() && snapshots.empty() && removed.empty() && named.empty(); }
};

std::expected<ProvenanceJournalRecord, std::string> parse_journal_record(std::string_view text);
std::optional<std::string> serialize_journal_record(const ProvenanceJournalRecord& record);

// {"device","fileId","createdNanos","modifiedNanos","length"}; a folder's identity is written by
// fs::directory_identity_to_json.
Json identity_json(const FileIdentity& identity);

// The register's STORAGE_UNAVAILABLE and STORAGE_COMMIT_UNCERTAIN.
std::unexpected<CommandError> register_unavailable();
std::unexpected<CommandError> register_uncertain();

}  // namespace kestrova::snapshots
