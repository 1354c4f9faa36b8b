/*
 * Turns the bytes of the grants file into a list of grants and back, and keeps that list sorted.
 * Reading goes from strict JSON through the version and key checks to the entries, then once more
 * over the finished list for text, path, identity and duplicates; a fault at any step refuses the
 * whole document. Writing gives a text or a serialize error, which a separate mapping turns into
 * the grants' own error. Nothing is shared between calls, so file access and locking stay with the
 * caller.
 */
#include "fs/directory_grant_document.h"

#include <algorithm>

#include "core/json_strict.h"
#include "core/text.h"
#include "fs/path_parts.h"
#include "fs/path_rules.h"

namespace kestrova::fs {
namespace {

// Both keys present once and nothing else.
bool has_exactly_keys(const Json& object, std::string_view first, std::string_view second) {
  return object.is_object() && object.size() == 2 && object.contains(first) && object.contains(second);
}

std::optional<DirectoryGrant> parse_grant_entry(const Json& entry) {
  if (!entry.is_object() || entry.empty() || entry.size() > 2) return std::nullopt;
  auto path = entry.find("path");
  if (path == entry.end() || !path->is_string()) return std::nullopt;
  DirectoryGrant grant{path->get<std::string>(), std::nullopt};
  auto identity = entry.find("identity");
  // Without an identity key the path must stand alone: {"path":"/a"} gives a grant without
  // identity, {"path":"/a","x":1} is refused. A null identity also means none, but a malformed one
  // refuses the entry instead of being dropped.
  if (identity == entry.end()) return entry.size() == 1 ? std::optional(grant) : std::nullopt;
  if (!identity->is_null()) {
    grant.identity = directory_identity_from_json(*identity);
    if (!grant.identity) return std::nullopt;
  }
  return grant;
}

std::optional<std::vector<DirectoryGrant>> parse_entries(const Json& directories, std::uint64_t version) {
  if (!directories.is_array()) return std::nullopt;
  std::vector<DirectoryGrant> grants;
  grants.reserve(directories.size());
  for (const Json& entry : directories) {
    if (version == 1) {
      if (!entry.is_string()) return std::nullopt;
      grants.push_back(DirectoryGrant{entry.get<std::string>(), std::nullopt});
      continue;
    }
    auto grant = parse_grant_entry(entry);
    if (!grant) return std::nullopt;
    grants.push_back(std::move(*grant));
  }
  return grants;
}

bool entries_acceptable(const std::vector<DirectoryGrant>& grants) {
  for (std::size_t i = 0; i < grants.size(); ++i) {
    const DirectoryGrant& grant = grants[i];
    if (!is_valid_utf8(grant.path) || !validate_absolute_path(grant.path)) return false;
    if (grant.identity && !grant.identity->is_valid()) return false;
    // Comparing with the earlier entries alone still meets each pair once.
    for (std::size_t j = 0; j < i; ++j) {
      if (same_path(grants[j].path, grant.path)) return false;
    }
  }
  return true;
}

}  // namespace

CommandError grants_unavailable() { return CommandError(codes::kDirectoryGrantsUnavailable, messages::kGrantsUnavailable); }

// A refusal here also keeps the file as it is: grant_directory loads before it writes and stops on
// this error.
Result<std::vector<DirectoryGrant>> parse_grant_document(std::string_view bytes) {
  auto parsed = parse_json_strict(bytes);
  if (!parsed) return std::unexpected(grants_unavailable());
  const Json& document = *parsed;
  if (!document.is_object()) return std::unexpected(grants_unavailable());
  auto version = document.find("schemaVersion");
  if (version == document.end() || !version->is_number_unsigned()) return std::unexpected(grants_unavailable());
  const auto number = version->get<std::uint64_t>();
  if (number != 1 && number != 2) return std::unexpected(grants_unavailable());
  // Must come before the lookup below, because reading a missing key from a const object is
  // undefined.
  if (!has_exactly_keys(document, "schemaVersion", "directories")) return std::unexpected(grants_unavailable());
  auto grants = parse_entries(document["directories"], number);
  if (!grants || !entries_acceptable(*grants)) return std::unexpected(grants_unavailable());
  return std::move(*grants);
}

std::expected<std::string, GrantSerializeError> write_grant_document(const GrantDocument& document) {
  Json directories = Json::array();
  for (const DirectoryGrant& grant : document.directories) {
    if (!is_valid_utf8(grant.path)) return std::unexpected(GrantSerializeError::PathNotUnicode);
    Json entry = Json::object();
    entry["path"] = grant.path;
    entry["identity"] = grant.identity ? directory_identity_to_json(*grant.identity) : Json(nullptr);
    directories.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["schemaVersion"] = document.schemaVersion;
  out["directories"] = std::move(directories);
  // Every text was checked above, so the strict writer cannot meet an ill-formed byte.
  return out.dump();
}

Result<std::string> map_grant_serialize_error(std::expected<std::string, GrantSerializeError> written) {
  if (!written) return std::unexpected(grants_unavailable());
  return std::move(*written);
}

Status map_grant_write_outcome(const ReplaceResult& result) {
  switch (result.outcome) {
    case ReplaceOutcome::Committed: return {};
    // The new bytes may already be in place, so this gets its own error code instead of the one
    // for a plain failure.
    case ReplaceOutcome::PublishedUnconfirmed:
      return fail(codes::kStorageCommitUncertain, messages::kGrantsCommitUncertain);
    case ReplaceOutcome::Failed: break;
  }
  return std::unexpected(grants_unavailable());
}

bool grant_path_less(std::string_view a, std::string_view b) {
  PathParts left = split_path(a);
  PathParts right = split_path(b);
  // A relative path sorts before an absolute one. Otherwise "/a/b" comes before "/a b", since "a"
  // is less than "a b"; comparing the whole texts would reverse them, as a space is less than a
  // slash.
  if (left.absolute != right.absolute) return !left.absolute;
  // std::string compares its bytes as unsigned char.
  return left.components < right.components;
}

void merge_grant(std::vector<DirectoryGrant>& grants, DirectoryGrant grant) {
  // Erasing comes before adding, or the new grant would match its own path and be removed too.
  // Granting a folder again therefore replaces its old identity.
  std::erase_if(grants, [&](const DirectoryGrant& g) { return same_path(g.path, grant.path); });
  grants.push_back(std::move(grant));
  std::stable_sort(grants.begin(), grants.end(),
                   [](const DirectoryGrant& x, const DirectoryGrant& y) { return grant_path_less(x.path, y.path); });
}

}  // namespace kestrova::fs
