// Reading and writing the register's JSON text. Reading refuses anything outside the
// document's shape; writing keeps each record's keys in their fixed order.

#include <array>
#include <limits>

#include "core/record_reader.h"
#include "core/try.h"
#include "snapshots/provenance_document.h"

namespace kestrova::snapshots {
namespace {

using namespace std::string_view_literals;
using kestrova::ObjectFields;
using kestrova::read_count;
using kestrova::read_flag;
using kestrova::read_text;
using kestrova::RecordReader;
using kestrova::Where;

// These lists are what ObjectFields accepts for each object, so a key added to a writer below must
// be added here too, or the register would refuse its own output.
constexpr std::array kDocumentKeys = {"schemaVersion"sv, "sources"sv, "snapshots"sv};
constexpr std::array kSourceKeys = {"generation"sv, "path"sv, "identity"sv, "opaque"sv};
// namedIn is listed although read_snapshot treats it as optional, because a key outside the list
// is refused.
constexpr std::array kSnapshotKeys = {"name"sv,     "token"sv,       "sourceGeneration"sv, "expectedSidecar"sv,
                                      "identity"sv, "publication"sv, "namedIn"sv};
constexpr std::array kJournalKeys = {"sources"sv, "snapshots"sv, "removed"sv, "named"sv};
constexpr std::array kTokenKeys = {"receiptId"sv, "contentRevision"sv};
constexpr std::array kFileIdentityKeys = {"device"sv, "fileId"sv, "createdNanos"sv, "modifiedNanos"sv, "length"sv};

std::uint32_t read_schema_version(RecordReader& reader, const Json& value, const Where& where) {
  std::uint64_t version = read_count(reader, value, where);
  // Checked before narrowing: 4294967297 would otherwise turn into 1 and pass for the current
  // schema version.
  if (version > std::numeric_limits<std::uint32_t>::max()) {
    reader.fail(where, "schema version out of range");
    return 0;
  }
  return static_cast<std::uint32_t>(version);
}

fs::DirectoryIdentity read_directory_identity(RecordReader& reader, const Json& value, const Where& where) {
  auto identity = fs::directory_identity_from_json(value);
  if (!identity) {
    reader.fail(where, "expected a DirectoryIdentity: exactly device and fileId (counts) and createdNanos (a text)");
    // The readers return plain values, so a failure travels only through `reader`. What is
    // returned after fail() is a placeholder, not a result.
    return {};
  }
  return std::move(*identity);
}

// The two times are texts and the other three fields are counts, matching what identity_json
// writes.
FileIdentity read_file_identity(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "FileIdentity", kFileIdentityKeys);
  FileIdentity identity;
  identity.device = fields.required("device", read_count);
  identity.fileId = fields.required("fileId", read_count);
  identity.createdNanos = fields.required("createdNanos", read_text);
  identity.modifiedNanos = fields.required("modifiedNanos", read_text);
  identity.length = fields.required("length", read_count);
  return identity;
}

// The writing side is WorkToken::to_json, so its keys and kTokenKeys have to change together.
receipts::WorkToken read_token(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "WorkToken", kTokenKeys);
  receipts::WorkToken token;
  token.receiptId = fields.required("receiptId", read_text);
  token.contentRevision = fields.required("contentRevision", read_count);
  return token;
}

PublicationState read_publication(RecordReader& reader, const Json& value, const Where& where) {
  std::string text = read_text(reader, value, where);
  // Comparing with publication_text keeps reading and writing on one spelling. A new state must be
  // added to this list as well, or its text would be written and then refused here.
  for (auto state : {PublicationState::NeverAttempted, PublicationState::Possible, PublicationState::Published}) {
    if (text == publication_text(state)) return state;
  }
  reader.fail(where, kPublicationStateText);
  // Accompanies the failure just recorded; an unknown text is not accepted as neverAttempted.
  return PublicationState::NeverAttempted;
}

// A list of at most 10000 elements; the 10001st is refused before any element is read.
template <class Read>
auto read_bounded_list(Read read_element) {
  // The element reader is captured by value because the returned function outlives this call. The
  // limit holds for each list on its own, including the namedIn list inside every entry.
  return [read_element](RecordReader& reader, const Json& value, const Where& where) {
    // Exactly 10000 elements pass. The array test matters because size() of a JSON object counts
    // its keys; anything that is not an array is left to read_list.
    if (value.is_array() && value.size() > kMaxProvenanceEntries) {
      reader.fail(where, kListLimitText);
      // Spelled out in full because both returns must have the same type for the lambda's return
      // type to be deduced.
      return std::vector<kestrova::ReadResult<Read>>{};
    }
    return kestrova::read_list(reader, value, where, read_element);
  };
}

ProvenanceSource read_source(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "ProvenanceSource", kSourceKeys);
  ProvenanceSource source;
  // Taken as written, even 0. For a journal record, IndexedReplay::apply later refuses a
  // generation that is 0 or leaves a gap.
  source.generation = fields.required("generation", read_count);
  source.path = fields.required("path", read_text);
  source.identity = fields.required("identity", read_directory_identity);
  source.opaque = fields.required("opaque", read_flag);
  return source;
}

ProvenanceSnapshot read_snapshot(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "ProvenanceSnapshot", kSnapshotKeys);
  ProvenanceSnapshot snapshot;
  snapshot.name = fields.required("name", read_text);
  snapshot.token = fields.required("token", read_token);
  snapshot.sourceGeneration = fields.required("sourceGeneration", read_count);
  snapshot.expectedSidecar = fields.required("expectedSidecar", read_text);
  // The key must be present but may be null, which stands for an entry whose file has not been
  // created and bound yet.
  snapshot.identity = fields.required_or_null("identity", read_file_identity);
  // Has to be read before namedIn is settled, since the fallback below depends on it.
  snapshot.publication = fields.required("publication", read_publication);
  // Registers written before the field existed: an entry never named anywhere is known to
  // be named nowhere; one that was named may be named in any folder.
  auto named_in = fields.optional("namedIn", read_bounded_list(read_count));
  // A list that is present is kept, even an empty one on a published entry. Without the key,
  // neverAttempted keeps the member's default empty list, while possible and published get no list
  // at all, which naming_scope treats as every folder.
  if (named_in) {
    snapshot.namedIn = std::move(*named_in);
  } else if (snapshot.publication != PublicationState::NeverAttempted) {
    snapshot.namedIn = std::nullopt;
  }
  return snapshot;
}

SnapshotProvenanceDocument read_root(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "SnapshotProvenanceDocument", kDocumentKeys);
  SnapshotProvenanceDocument document;
  document.schemaVersion = fields.required("schemaVersion", read_schema_version);
  document.sources = fields.required("sources", read_bounded_list(read_source));
  document.snapshots = fields.required("snapshots", read_bounded_list(read_snapshot));
  return document;
}

std::vector<std::string> read_names(RecordReader& reader, const Json& value, const Where& where) {
  return read_bounded_list(read_text)(reader, value, where);
}

// All four keys are required even when a list is empty, so a record that only removes one name
// still carries three empty lists.
ProvenanceJournalRecord read_journal_root(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "ProvenanceJournalRecord", kJournalKeys);
  ProvenanceJournalRecord record;
  record.sources = fields.required("sources", read_bounded_list(read_source));
  record.snapshots = fields.required("snapshots", read_bounded_list(read_snapshot));
  record.removed = fields.required("removed", read_names);
  record.named = fields.required("named", read_names);
  return record;
}

Json source_json(const ProvenanceSource& source) {
  Json entry = Json::object();
  entry["generation"] = source.generation;
  entry["path"] = source.path;
  entry["identity"] = fs::directory_identity_to_json(source.identity);
  // Written even when false, because read_source requires the key.
  entry["opaque"] = source.opaque;
  return entry;
}

Json snapshot_json(const ProvenanceSnapshot& snapshot) {
  Json entry = Json::object();
  entry["name"] = snapshot.name;
  entry["token"] = snapshot.token.to_json();
  entry["sourceGeneration"] = snapshot.sourceGeneration;
  entry["expectedSidecar"] = snapshot.expectedSidecar;
  // An unbound entry gets an explicit null; leaving the key out would make the entry unreadable.
  entry["identity"] = snapshot.identity ? identity_json(*snapshot.identity) : Json(nullptr);
  entry["publication"] = publication_text(snapshot.publication);
  // Leaving the key out is how "may be named in any folder" is stored, and read_snapshot restores
  // it for a possible or published entry. An empty list is written as [], which means named
  // nowhere, so the two must not be merged.
  if (snapshot.namedIn) {
    Json named = Json::array();
    for (std::uint64_t generation : *snapshot.namedIn) named.push_back(generation);
    entry["namedIn"] = std::move(named);
  }
  return entry;
}

// One text that is not UTF-8, such as a folder path with other bytes, makes the whole document or
// record unserialisable, not just its own entry. Callers get none instead of an exception.
std::optional<std::string> dump_compact(const Json& root) {
  try {
    return root.dump();  // compact; text that is not UTF-8 throws
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

Json identity_json(const FileIdentity& identity) {
  Json out = Json::object();
  out["device"] = identity.device;
  out["fileId"] = identity.fileId;
  out["createdNanos"] = identity.createdNanos;
  out["modifiedNanos"] = identity.modifiedNanos;
  out["length"] = identity.length;
  return out;
}

// Checks shape only; read_register calls validate() afterwards for the invariants. Of the reader's
// error only the detail text is kept, and read_register replaces that with STORAGE_UNAVAILABLE.
std::expected<SnapshotProvenanceDocument, std::string> parse_provenance_document(std::string_view text) {
  return map_error(kestrova::read_document(text, read_root), [](auto&& error) { return std::move(error.detail); });
}

// Applies no limits of its own, so the document should have passed validate() first: a list of
// 10001 entries would be written here but refused on reading.
std::optional<std::string> serialize_provenance_document(const SnapshotProvenanceDocument& document) {
  Json sources = Json::array();
  for (const ProvenanceSource& source : document.sources) sources.push_back(source_json(source));
  Json snapshots = Json::array();
  for (const ProvenanceSnapshot& snapshot : document.snapshots) snapshots.push_back(snapshot_json(snapshot));
  Json root = Json::object();
  root["schemaVersion"] = document.schemaVersion;
  root["sources"] = std::move(sources);
  root["snapshots"] = std::move(snapshots);
  return dump_compact(root);
}

// Expects the payload alone, after line_at has checked and removed the hash and the space.
std::expected<ProvenanceJournalRecord, std::string> parse_journal_record(std::string_view text) {
  return map_error(kestrova::read_document(text, read_journal_root), [](auto&& error) { return std::move(error.detail); });
}

// The result is a payload for journal_line, which adds the hash and the newline.
std::optional<std::string> serialize_journal_record(const ProvenanceJournalRecord& record) {
  Json root = Json::object();
  // Each list is created before its loop because a key that is only touched would hold null, and
  // an absent one would be missing; the reader refuses both for a required list.
  root["sources"] = Json::array();
  for (const ProvenanceSource& source : record.sources) root["sources"].push_back(source_json(source));
  root["snapshots"] = Json::array();
  for (const ProvenanceSnapshot& snapshot : record.snapshots) root["snapshots"].push_back(snapshot_json(snapshot));
  root["removed"] = Json::array();
  for (const std::string& name : record.removed) root["removed"].push_back(name);
  root["named"] = Json::array();
  for (const std::string& name : record.named) root["named"].push_back(name);
  return dump_compact(root);
}

}  // namespace kestrova::snapshots
