/*
 * Turns the manifest text into an UpdateManifest for one platform. Parsing stops at the first
 * problem and returns a text that names it, so the caller gets either a filled manifest or an
 * error. The two text helpers separate members that may be missing from those that must be there.
 * Only the requested platform's entry is examined.
 */
#include "update/manifest.h"

#include "core/json_strict.h"

namespace kestrova::update {
namespace {

using Failure = std::unexpected<std::string>;

// An optional text member: absent or null gives none, a text gives it, anything else fails.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Failure(std::string(key) + " is not a text");
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<std::string, std::string> required_text(const Json& object, const char* key) {
  // Unlike in optional_text, null counts as missing here. An empty text passes.
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return Failure(std::string(key) + " is missing or not a text");
  return it->get<std::string>();
}

}  // namespace

std::string_view update_platform() noexcept {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text, std::string_view platform) {
  auto parsed = parse_json_strict(text, StrictJsonOptions{.max_depth = 16});
  if (!parsed) return Failure("not a JSON text: " + parsed.error().detail);
  const Json& doc = *parsed;
  if (!doc.is_object()) return Failure("not a JSON object");

  UpdateManifest manifest;
  auto version = required_text(doc, "version");
  if (!version) return Failure(version.error());
  auto parsed_version = parse_semantic_version(*version);
  if (!parsed_version) return Failure(parsed_version.error());
  // The text is kept beside the parsed form: one is for display, the other for comparison.
  manifest.version_text = std::move(*version);
  manifest.version = std::move(*parsed_version);

  auto notes = optional_text(doc, "notes");
  if (!notes) return Failure(notes.error());
  // Absent and null notes both end as an empty text, whereas pub_date below keeps none apart from
  // a text.
  manifest.notes = notes->value_or("");
  auto date = optional_text(doc, "pub_date");
  if (!date) return Failure(date.error());
  manifest.pub_date = std::move(*date);

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return Failure("platforms is missing or not an object");
  // The key must match exactly, so a build that reports "linux-unknown" needs an entry of that
  // very name.
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) return Failure("no entry for " + std::string(platform));
  auto url = required_text(*entry, "url");
  if (!url) return Failure(url.error());
  auto signature = required_text(*entry, "signature");
  if (!signature) return Failure(signature.error());
  manifest.url = std::move(*url);
  manifest.signature = std::move(*signature);
  // A copy, since doc is a const reference; it keeps members that were not read above, such as the
  // other platforms.
  manifest.raw = doc;
  return manifest;
}

}  // namespace kestrova::update
