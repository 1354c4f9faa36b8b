#pragma once
// The register's journal: "snapshot-provenance.journal" beside "snapshot-provenance.json"
// (the base). A change is appended as one checksummed line instead of rewriting the base; the
// base is rewritten (compacted) only when the journal has grown to about its size. The first
// line names the base it extends (length and hash), so a journal left behind by a compaction
// that was cut short is recognised as stale and ignored. A kill at any byte of an append
// leaves an unterminated or unchecked last line, which is dropped: the register then loads
// to the state before that change.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "fs/io_error.h"
#include "fs/metadata.h"
#include "snapshots/provenance_document.h"

namespace kestrova::snapshots {

inline constexpr std::string_view kJournalFileName = "snapshot-provenance.journal";
// The journal is compacted into the base once it would pass the larger of this and the base.
inline constexpr std::uint64_t kMinCompactionBytes = 64 * 1024;

// "<16 hex digits of the payload's hash> <payload>\n".
std::string journal_line(std::string_view payload);
// The first line of a journal that extends `base`.
std::string journal_header(std::string_view base);

struct JournalReplay {
  bool header_matches = false;  // the journal extends this base; false for none, torn or stale
  std::uint64_t valid_bytes = 0;  // the header and every whole record
  struct Applied {
    std::uint64_t end = 0;  // offset just past the record
    std::vector<std::string> touched;
  };
  std::vector<Applied> records;
};

// Applies the journal's records to `document` (the parsed base). A torn last line is left
// out; a damaged line before the last, a record that cannot be applied, or a result that
// breaks the invariants is the register's STORAGE_UNAVAILABLE.
Result<JournalReplay> replay_journal(std::string_view base, std::string_view journal,
                                     SnapshotProvenanceDocument& document);

struct RegisterRead {
  SnapshotProvenanceDocument document;
  JournalReplay replay;
};

// The register from the bytes of its base and journal: the base parsed and validated, then
// the journal replayed onto it. Any refusal is the register's STORAGE_UNAVAILABLE.
Result<RegisterRead> read_register(std::string_view base, std::string_view journal);

// What a damaged register still holds: `document` (its valid base) takes the journal's whole
// records up to the first that is damaged or cannot be applied; the folders named by whole
// records after that point (or by every record of a journal that extends another base) are
// answered, since sidecars may have been written there.
std::vector<ProvenanceSource> salvage_journal(std::string_view base, std::string_view journal,
                                              SnapshotProvenanceDocument& document);

// Sets sources by generation and entries by name, then removes the removed names.
Status apply_journal_record(SnapshotProvenanceDocument& document, const ProvenanceJournalRecord& record);
// The names a sidecar write named: the only change that can add a reference to a copy (a
// change of a copy's naming scope is seen in the document itself).
std::vector<std::string> touched_names(const ProvenanceJournalRecord& record);

// What tells a reader, without reading, that a register file may have changed.
struct RegisterFileStamp {
  fs::IdentityKey key;
  std::uint64_t size = 0;
  fs::Int128 modified_nanos = 0;
  fs::Int128 changed_nanos = 0;
  bool operator==(const RegisterFileStamp&) const = default;
};

// The stamp of the file at `path` (a link is not followed); none when it does not exist.
fs::IoResult<std::optional<RegisterFileStamp>> register_file_stamp(const std::string& path);
// Cuts the existing journal at `path` to `keep` bytes (dropping a torn tail), appends `bytes`
// and flushes them. A journal shorter than `keep`, or not a regular file with one link, is
// refused.
fs::IoStatus append_to_journal(const std::string& path, std::string_view bytes, std::uint64_t keep);

}  // namespace kestrova::snapshots
