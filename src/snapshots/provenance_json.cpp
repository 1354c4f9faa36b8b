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

constexpr std::array kDocumentKeys = {"schemaVersion"sv, "sources"sv, "snapshots"sv};
constexpr std::array kSourceKeys = {"generation"sv, "path"sv, "identity"sv, "opaque"sv};
constexpr std::array kSnapshotKeys = {"name"sv,    "token"sv,    "sourceGeneration"sv,
                                      "expectedSidecar"sv, "identity"sv, "publication"sv};
constexpr std::array kTokenKeys = {"receiptId"sv, "contentRevision"sv};
constexpr std::array kFileIdentityKeys = {"device"sv, "fileId"sv, "createdNanos"sv, "modifiedNanos"sv, "length"sv};

std::uint32_t read_schema_version(RecordReader& reader, const Json& value, const Where& where) {
  std::uint64_t version = read_count(reader, value, where);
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
    return {};
  }
  return std::move(*identity);
}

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

receipts::WorkToken read_token(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "WorkToken", kTokenKeys);
  receipts::WorkToken token;
  token.receiptId = fields.required("receiptId", read_text);
  token.contentRevision = fields.required("contentRevision", read_count);
  return token;
}

PublicationState read_publication(RecordReader& reader, const Json& value, const Where& where) {
  std::string text = read_text(reader, value, where);
  for (auto state : {PublicationState::NeverAttempted, PublicationState::Possible, PublicationState::Published}) {
    if (text == publication_text(state)) return state;
  }
  reader.fail(where, kPublicationStateText);
  return PublicationState::NeverAttempted;
}

ProvenanceSource read_source(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "ProvenanceSource", kSourceKeys);
  ProvenanceSource source;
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
  snapshot.identity = fields.required_or_null("identity", read_file_identity);
  snapshot.publication = fields.required("publication", read_publication);
  return snapshot;
}

// A list of at most 10000 elements; the 10001st is refused before any element is read.
template <class Read>
auto read_bounded_list(Read read_element) {
  return [read_element](RecordReader& reader, const Json& value, const Where& where) {
    if (value.is_array() && value.size() > kMaxProvenanceEntries) {
      reader.fail(where, kListLimitText);
      return std::vector<kestrova::ReadResult<Read>>{};
    }
    return kestrova::read_list(reader, value, where, read_element);
  };
}

SnapshotProvenanceDocument read_root(RecordReader& reader, const Json& value, const Where& where) {
  ObjectFields fields(reader, value, where, "SnapshotProvenanceDocument", kDocumentKeys);
  SnapshotProvenanceDocument document;
  document.schemaVersion = fields.required("schemaVersion", read_schema_version);
  document.sources = fields.required("sources", read_bounded_list(read_source));
  document.snapshots = fields.required("snapshots", read_bounded_list(read_snapshot));
  return document;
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

std::expected<SnapshotProvenanceDocument, std::string> parse_provenance_document(std::string_view text) {
  return map_error(kestrova::read_document(text, read_root), [](auto&& error) { return std::move(error.detail); });
}

std::optional<std::string> serialize_provenance_document(const SnapshotProvenanceDocument& document) {
  Json sources = Json::array();
  for (const ProvenanceSource& source : document.sources) {
    Json entry = Json::object();
    entry["generation"] = source.generation;
    entry["path"] = source.path;
    entry["identity"] = fs::directory_identity_to_json(source.identity);
    entry["opaque"] = source.opaque;
    sources.push_back(std::move(entry));
  }
  Json snapshots = Json::array();
  for (const ProvenanceSnapshot& snapshot : document.snapshots) {
    Json entry = Json::object();
    entry["name"] = snapshot.name;
    entry["token"] = snapshot.token.to_json();
    entry["sourceGeneration"] = snapshot.sourceGeneration;
    entry["expectedSidecar"] = snapshot.expectedSidecar;
    entry["identity"] = snapshot.identity ? identity_json(*snapshot.identity) : Json(nullptr);
    entry["publication"] = publication_text(snapshot.publication);
    snapshots.push_back(std::move(entry));
  }
  Json root = Json::object();
  root["schemaVersion"] = document.schemaVersion;
  root["sources"] = std::move(sources);
  root["snapshots"] = std::move(snapshots);
  try {
    return root.dump();  // compact; text that is not UTF-8 throws
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace kestrova::snapshots
