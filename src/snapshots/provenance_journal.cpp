/*
 * Builds, replays and extends the append-only journal beside the register's base document. A
 * change travels as one line, hash, space and compact JSON, and line_at checks that form again on
 * reading. read_register parses and validates the base, then replay_journal matches the journal's
 * header against the base's bytes and applies the records in order through IndexedReplay,
 * validating once at the end. salvage_journal walks the same lines but carries on past damage,
 * collecting sources where replay would refuse. append_to_journal writes at an offset given by its
 * caller, so a tail that replay left out can be cut away first.
 */
#include "snapshots/provenance_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <unordered_map>

#include "core/json.h"
#include "core/try.h"
#include "fs/control_file.h"
#include "fs/handle_open.h"
#include "fs/path_parts.h"

namespace kestrova::snapshots {
namespace {

constexpr std::size_t kHashDigits = 16;

// FNV-1a: enough to tell a torn or damaged line from a whole one.
std::string hash_text(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Bytes are taken as unsigned because a sign-extended byte of 0x80 or more would also flip the
  // upper bits of the hash.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char digits[kHashDigits + 1];
  // Zero padding keeps the text at 16 digits even for a small hash (0x1f ends in "001f"), and
  // line_at relies on that width. It compares digits as text, so they must stay lower case. The
  // array's extra byte holds the terminating NUL.
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(digits, kHashDigits);
}

// Readers rebuild this text and compare it byte for byte, so changing a key or value here makes
// existing journals look stale and their records are ignored.
std::string header_payload(std::string_view base) {
  Json header = Json::object();
  header["journal"] = 1;
  header["baseBytes"] = base.size();
  header["baseHash"] = hash_text(base);
  return header.dump();
}

enum class LineState { Whole, Torn, Damaged };

// The payload of the line starting at `at`, and where the next line starts.
struct Line {
  LineState state = LineState::Torn;
  std::string_view payload;
  std::size_t next = 0;
};

Line line_at(std::string_view journal, std::size_t at) {
  Line line;
  const std::size_t end = journal.find('\n', at);
  if (end == std::string_view::npos) return line;  // the last write did not finish
  // Set before the checks so that a damaged line still tells where the next one begins:
  // salvage_journal steps over it, and replay_journal sees whether it was the last. A torn line
  // keeps next at 0, so callers must stop there.
  line.next = end + 1;
  std::string_view text = journal.substr(at, end - at);
  // The size test comes first so that text[16] exists. The shortest line that passes has 17
  // characters: the digits, the space and an empty payload.
  if (text.size() < kHashDigits + 1 || text[kHashDigits] != ' ') {
    line.state = LineState::Damaged;
    return line;
  }
  line.payload = text.substr(kHashDigits + 1);
  line.state = hash_text(line.payload) == text.substr(0, kHashDigits) ? LineState::Whole : LineState::Damaged;
  return line;
}

// The document under replay, with its entries indexed by name so that each record costs what
// it changes: a record that sets or removes one entry of 10,000 does not walk them all.
class IndexedReplay {
 public:
  explicit IndexedReplay(SnapshotProvenanceDocument& document) : document_(document) {
    for (std::size_t i = 0; i < document_.snapshots.size(); ++i) index_.emplace(document_.snapshots[i].name, i);
    // Runs parallel to document_.snapshots, so whatever appends an entry must append a flag too.
    dropped_.assign(document_.snapshots.size(), false);
  }

  Status apply(const ProvenanceJournalRecord& record) {
    for (const ProvenanceSource& source : record.sources) {
      // With 3 sources recorded, generation 4 appends, 1 to 3 replace, and 0 or 5 is refused. A
      // record has no way to take a source out.
      if (source.generation == document_.sources.size() + 1) {
        document_.sources.push_back(source);
      } else if (source.generation >= 1 && source.generation <= document_.sources.size()) {
        document_.sources[source.generation - 1] = source;
      } else {
        return register_unavailable();
      }
    }
    for (const ProvenanceSnapshot& snapshot : record.snapshots) {
      auto found = index_.find(snapshot.name);
      if (found != index_.end()) {
        document_.snapshots[found->second] = snapshot;
      } else {
        index_.emplace(snapshot.name, document_.snapshots.size());
        document_.snapshots.push_back(snapshot);
        dropped_.push_back(false);
      }
    }
    for (const std::string& name : record.removed) {
      auto found = index_.find(name);
      if (found == index_.end()) continue;
      // The slot is only marked, so the positions held in index_ stay right. If a later record
      // sets the name again, it gets a new slot at the end and this one still goes.
      dropped_[found->second] = true;
      index_.erase(found);
    }
    return {};
  }

  // Removed entries leave the list once, at the end, keeping the order of the others.
  void finish() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < document_.snapshots.size(); ++i) {
      if (dropped_[i]) continue;
      // With entries a, b, c and b dropped, c moves from slot 2 to slot 1 and the list shrinks to
      // 2. The test avoids moving an entry onto itself.
      if (kept != i) document_.snapshots[kept] = std::move(document_.snapshots[i]);
      ++kept;
    }
    document_.snapshots.resize(kept);
  }

 private:
  SnapshotProvenanceDocument& document_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<bool> dropped_;
};

}  // namespace

// The payload must hold no newline, since line_at ends a line at the first one. Compact JSON meets
// this because it escapes newlines inside texts.
std::string journal_line(std::string_view payload) {
  std::string line = hash_text(payload);
  line += ' ';
  line += payload;
  line += '\n';
  return line;
}

std::string journal_header(std::string_view base) { return journal_line(header_payload(base)); }

Result<JournalReplay> replay_journal(std::string_view base, std::string_view journal,
                                     SnapshotProvenanceDocument& document) {
  JournalReplay replay;
  Line header = line_at(journal, 0);
  // A journal without a whole header, or one that extends another base, adds nothing: the
  // base it belonged to was replaced by a compaction that already holds its records.
  if (header.state != LineState::Whole || header.payload != header_payload(base)) return replay;
  replay.header_matches = true;
  replay.valid_bytes = header.next;
  IndexedReplay indexed(document);
  for (std::size_t at = header.next; at < journal.size();) {
    Line line = line_at(journal, at);
    if (line.state == LineState::Torn) break;
    // Only the last line can be cut short: an append first cuts a torn tail away.
    if (line.state == LineState::Damaged) {
      if (line.next == journal.size()) break;
      return register_unavailable();
    }
    auto record = parse_journal_record(line.payload);
    if (!record) return register_unavailable();
    TRY(indexed.apply(*record));
    // Advances only past applied records. If they end at byte 300 and a torn line runs to 340,
    // this stays 300, which is the `keep` that lets append_to_journal drop the tail.
    replay.valid_bytes = line.next;
    replay.records.push_back({line.next, touched_names(*record)});
    at = line.next;
  }
  indexed.finish();
  // Checked once for the final state, not after each record. On any error the document may be left
  // half replayed and must be discarded, as read_register does.
  TRY(document.validate());
  return replay;
}

std::vector<ProvenanceSource> salvage_journal(std::string_view base, std::string_view journal,
                                              SnapshotProvenanceDocument& document) {
  std::vector<ProvenanceSource> later;
  Line header = line_at(journal, 0);
  bool applying = header.state == LineState::Whole && header.payload == header_payload(base);
  IndexedReplay indexed(document);
  // A torn header has no next line, so the loop is skipped. After a damaged or foreign header the
  // records are still read, but only for their sources.
  for (std::size_t at = header.state == LineState::Torn ? journal.size() : header.next; at < journal.size();) {
    Line line = line_at(journal, at);
    if (line.state == LineState::Torn) break;
    at = line.next;
    if (line.state != LineState::Whole) {
      // Stays false for the rest of the journal, because later records build on the lost one: if
      // that one added source 4, a following source 5 no longer fits a list of 3.
      applying = false;
      continue;
    }
    auto record = parse_journal_record(line.payload);
    if (!record) {
      applying = false;
      continue;
    }
    if (applying && indexed.apply(*record)) continue;
    applying = false;
    // Includes the sources of the record that was refused. Their generations count in the list the
    // record was written against, so they need not be positions in `document`, and a folder can
    // occur twice.
    later.insert(later.end(), record->sources.begin(), record->sources.end());
  }
  indexed.finish();
  return later;
}

Result<RegisterRead> read_register(std::string_view base, std::string_view journal) {
  auto document = parse_provenance_document(base);
  if (!document) return register_unavailable();
  TRY(document->validate());
  // Takes the raw base bytes as well as the parsed document, since the header's length and hash
  // cover the bytes.
  auto replay = TRY(replay_journal(base, journal, *document));
  return RegisterRead{std::move(*document), std::move(replay)};
}

// Must give the same result as IndexedReplay::apply followed by finish, or a document changed in
// memory would differ from the one loaded later. A name both set and removed in one record ends up
// removed.
Status apply_journal_record(SnapshotProvenanceDocument& document, const ProvenanceJournalRecord& record) {
  for (const ProvenanceSource& source : record.sources) {
    if (source.generation == document.sources.size() + 1) {
      document.sources.push_back(source);
    } else if (source.generation >= 1 && source.generation <= document.sources.size()) {
      document.sources[source.generation - 1] = source;
    } else {
      return register_unavailable();
    }
  }
  for (const ProvenanceSnapshot& snapshot : record.snapshots) {
    if (ProvenanceSnapshot* existing = document.find_snapshot(snapshot.name)) {
      *existing = snapshot;
    } else {
      document.snapshots.push_back(snapshot);
    }
  }
  if (!record.removed.empty()) {
    std::unordered_map<std::string_view, bool> removed;
    for (const std::string& name : record.removed) removed.emplace(name, true);
    std::erase_if(document.snapshots, [&](const ProvenanceSnapshot& entry) { return removed.contains(entry.name); });
  }
  return {};
}

std::vector<std::string> touched_names(const ProvenanceJournalRecord& record) { return record.named; }

fs::IoResult<std::optional<RegisterFileStamp>> register_file_stamp(const std::string& path) {
  auto meta = fs::metadata_of_path(path, /*follow=*/false);
  if (!meta) {
    // A missing file is a successful answer without a stamp; other failures stay errors, so the
    // two cannot be confused.
    if (meta.error().is(fs::IoErrorKind::NotFound)) return std::optional<RegisterFileStamp>();
    return std::unexpected(meta.error());
  }
  return std::optional<RegisterFileStamp>(RegisterFileStamp{meta->key, meta->size, meta->modified_nanos,
                                                            meta->changed_nanos});
}

// A failure partway can leave some or all of `bytes` in the file. Calling again with the same
// `keep` cuts that off before writing.
fs::IoStatus append_to_journal(const std::string& path, std::string_view bytes, std::uint64_t keep) {
  auto parent = TRY(fs::control_parent_path(path));
  auto folder = TRY(fs::open_directory_nofollow(parent));
  auto name = fs::split_path(path).components.back();
  auto opened = TRY(fs::open_regular_at(folder.get(), name, O_RDWR, /*create_new=*/false));
  // With a second link, the cut and the write below would also change the file seen under the
  // other name.
  if (opened.metadata.links != 1) return fs::invalid_input("journal is not a regular file with one link");
  if (opened.metadata.size < keep) return fs::invalid_input("journal is shorter than its whole records");
  const int fd = opened.fd.get();
  if (opened.metadata.size > keep && ::ftruncate(fd, static_cast<off_t>(keep)) != 0) return fs::errno_failure(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    // Each write names its own offset, so a short write resumes at the first missing byte and an
    // interrupted one is simply repeated.
    ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written, static_cast<off_t>(keep + written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs::errno_failure(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // Success is reported only after the flush. fdatasync also covers the new file size, without
  // which the appended bytes could not be read back.
  if (::fdatasync(fd) != 0) return fs::errno_failure(errno);
  return {};
}

}  // namespace kestrova::snapshots
