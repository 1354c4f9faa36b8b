// Long randomized run of both sidecar readers over mutated valid sidecars (byte flips,
// truncations, duplicated spans, repeated keys, replaced and removed values, deep nesting).
// Neither reader may crash, and they must agree wherever the format makes them agree:
//
//  1. Well-formedness. The typed reading fails as syntax exactly when the text is not one
//     well-formed JSON value (a byte-order mark counts as not well-formed); the validator
//     refuses every such text.
//  2. Typed reading accepts => the validator's verdict is decided by its value checks alone:
//     schemaVersion 2; versions, revisions and attempts within 2^53-1 (versions and
//     revisions from 1); the word lists; a non-empty work receiptId; retired receiptIds of
//     1..160 token bytes; upload times null or >= 0; manualRequested and pauseReason not
//     null, pauseReason only "logout". When it passes, the version is work.metadataVersion
//     (0 without work). Kinds, presence and nulls were already settled by the typed reading.
//  3. Validator accepts => the typed reading accepts the part the validator checks (the
//     work record and the retired uploads, the later value of a repeated key, without the
//     keys the validator leaves alone: requestContext, context, unknown keys and every
//     other top-level field), with the same version; and the text nests at most 127 levels.
//
// Everything else may differ: unknown and repeated keys, the unchecked fields, and the value
// checks above. Set KESTROVA_FUZZ_ITERATIONS and KESTROVA_FUZZ_SEED to run longer or elsewhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "receipts/receipt_sidecar.h"
#include "receipts/sidecar_format.h"
#include "receipts/sidecar_validator.h"
#include "sidecar_samples.h"

namespace kestrova::receipts {
namespace {

using namespace std::string_view_literals;

constexpr std::uint64_t kSafe = 9007199254740991ULL;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

// ---- the oracle ----------------------------------------------------------------------

bool in_words(const std::string& word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_token_identifier(const std::string& text) {
  if (text.empty() || text.size() > 160) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool time_passes(const std::optional<double>& t) { return !t || *t >= 0.0; }

// `raw` is the same upload state in the generic tree, where null and absent differ.
bool upload_values_pass(const UploadState& u, const Json& raw) {
  auto is_null = [&](const char* key) { return raw.contains(key) && raw.at(key).is_null(); };
  return in_words(u.status, {"paused", "failed", "ignored", "pending", "disabled", "uploaded", "uploading",
                             "retry_wait", "duplicate_held", "outcome_unknown", "awaiting_confirmation"}) &&
         u.attempts <= kSafe && !is_null("manualRequested") && !is_null("pauseReason") &&
         (!u.pauseReason || *u.pauseReason == "logout") && time_passes(u.uploadedAt) &&
         time_passes(u.nextAttemptAt);
}

// The validator's verdict on a document the typed reading accepted.
std::optional<std::uint64_t> expected_version(const ReceiptSidecar& doc, const Json& raw) {
  if (doc.retiredUploads) {
    for (std::size_t i = 0; i < doc.retiredUploads->size(); ++i) {
      const WorkReference& r = (*doc.retiredUploads)[i];
      if (!is_token_identifier(r.receiptId) || r.contentRevision < 1 || r.contentRevision > kSafe ||
          !upload_values_pass(r.upload, raw.at("retiredUploads").at(i).at("upload"))) {
        return std::nullopt;
      }
    }
  }
  if (!doc.work) return 0;
  const ReceiptWorkRecord& w = *doc.work;
  bool passes = w.schemaVersion == 2 && w.contentRevision >= 1 && w.contentRevision <= kSafe &&
                !w.receiptId.empty() && in_words(w.captureStatus, {"incomplete", "ready"}) &&
                in_words(w.ocr.status, {"pending", "running", "disabled", "succeeded", "failed"}) &&
                in_words(w.ocr.provider, {"none", "paddleocr", "apple-vision", "windows-media-ocr",
                                          "windows-media-ocr-english"}) &&
                upload_values_pass(w.upload, raw.at("work").at("upload")) && w.ocr.attempts <= kSafe &&
                w.metadataVersion >= 1 && w.metadataVersion <= kSafe;
  if (!passes) return std::nullopt;
  return w.metadataVersion;
}

Json pick(const Json& object, std::initializer_list<const char*> keys) {
  Json out = Json::object();
  if (!object.is_object()) return object;
  for (const char* key : keys) {
    if (object.contains(key)) out[key] = object.at(key);
  }
  return out;
}

Json checked_upload(const Json& upload) {
  return pick(upload, {"status", "attempts", "manualRequested", "pauseReason", "nextAttemptAt", "operationId",
                       "uploadedAt", "lastErrorCode"});
}

// The part of a document that the validator looks at.
Json validator_view(const Json& root) {
  Json view = Json::object();
  if (root.contains("work")) {
    const Json& work = root.at("work");
    Json w = pick(work, {"schemaVersion", "metadataVersion", "receiptId", "contentRevision", "captureStatus",
                         "snapshotPath"});
    if (work.contains("ocr")) w["ocr"] = pick(work.at("ocr"), {"status", "provider", "attempts", "lastErrorCode"});
    if (work.contains("upload")) w["upload"] = checked_upload(work.at("upload"));
    view["work"] = w;
  }
  if (root.contains("retiredUploads")) {
    Json list = Json::array();
    for (const Json& element : root.at("retiredUploads")) {
      Json r = pick(element, {"receiptId", "contentRevision", "snapshotPath"});
      if (element.contains("upload")) r["upload"] = checked_upload(element.at("upload"));
      list.push_back(r);
    }
    view["retiredUploads"] = list;
  }
  return view;
}

std::size_t depth(const Json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const Json& child : value) deepest = std::max(deepest, depth(child));
  return deepest + 1;
}

// ---- the mutator ---------------------------------------------------------------------

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  std::string mutate(std::string_view seed_text) {
    Json doc = Json::parse(seed_text);
    std::vector<std::pair<std::string, std::string>> renames;  // placeholder key -> repeated key
    int tree_steps = static_cast<int>(below(3));
    for (int i = 0; i < tree_steps; ++i) tree_step(doc, renames);
    std::string text = below(2) ? doc.dump() : doc.dump(static_cast<int>(below(3)));
    for (const auto& [placeholder, key] : renames) {
      auto at = text.find(Json(placeholder).dump());
      if (at != std::string::npos) text.replace(at, Json(placeholder).dump().size(), Json(key).dump());
    }
    int byte_steps = static_cast<int>(below(4)) - 1;  // often none, so valid trees survive
    for (int i = 0; i < byte_steps; ++i) byte_step(text);
    return text;
  }

 private:
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }

  static void collect(const Json& value, const Json::json_pointer& here, std::vector<Json::json_pointer>& out) {
    out.push_back(here);
    if (value.is_object()) {
      for (const auto& [key, child] : value.items()) collect(child, here / key, out);
    } else if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) collect(value[i], here / i, out);
    }
  }

  Json interesting() {
    static const std::vector<Json> values = {
        nullptr, 0u, 1u, 2u, 7u, 2.0, -0.0, -1, 1.5, kSafe, kSafe + 1, 18446744073709551615ULL, "", "x.y",
        std::string(161, 'a'), "logout", "ready", "incomplete", "pending", "uploaded", "none", "paddleocr",
        true, false, Json::array(), Json::object(), Json::array({1u}), Json::object({{"a", 1u}})};
    return values[below(values.size())];
  }

  Json wrapped(Json value) {
    std::size_t levels = 1 + below(below(4) == 0 ? 135 : 4);
    for (std::size_t i = 0; i < levels; ++i) {
      value = below(2) ? Json::array({std::move(value)}) : Json::object({{"n", std::move(value)}});
    }
    return value;
  }

  void tree_step(Json& doc, std::vector<std::pair<std::string, std::string>>& renames) {
    std::vector<Json::json_pointer> places;
    collect(doc, Json::json_pointer(), places);
    const Json::json_pointer& place = places[below(places.size())];
    Json& target = doc[place];
    switch (below(4)) {
      case 0:
        target = interesting();
        break;
      case 1:
        target = wrapped(target);
        break;
      case 2:
        if (!place.empty()) {
          Json& parent = doc[place.parent_pointer()];
          if (parent.is_object()) parent.erase(place.back());
          else parent.erase(static_cast<std::size_t>(std::stoul(place.back())));
        }
        break;
      default:
        if (!place.empty() && doc[place.parent_pointer()].is_object()) {
          // Repeat the key: once with a new value after the old one, once the other way round.
          Json& parent = doc[place.parent_pointer()];
          std::string placeholder = "\x01repeat" + std::to_string(renames.size());
          Json other = interesting();
          if (below(2)) {
            parent[placeholder] = other;
          } else {
            parent[placeholder] = target;
            parent[place.back()] = other;
          }
          renames.emplace_back(placeholder, place.back());
        }
        break;
    }
  }

  void byte_step(std::string& text) {
    static constexpr std::string_view kBytes = "{}[]\",:0123456789-.eE+ ntrufals\\\x00\x80\xC3\xEF\xBB\xBF\xFF"sv;
    if (text.empty()) {
      text.push_back(kBytes[below(kBytes.size())]);
      return;
    }
    std::size_t at = below(text.size());
    switch (below(4)) {
      case 0:
        text[at] = below(4) ? kBytes[below(kBytes.size())] : static_cast<char>(below(256));
        break;
      case 1:
        text.resize(at);
        break;
      case 2: {
        std::size_t length = 1 + below(std::min<std::size_t>(64, text.size() - at));
        text.insert(below(text.size() + 1), text.substr(at, length));
        break;
      }
      default:
        text.erase(at, 1 + below(std::min<std::size_t>(16, text.size() - at)));
        break;
    }
  }

  std::mt19937_64 rng_;
};

// ---- the run -------------------------------------------------------------------------

struct Tally {
  std::uint64_t syntax = 0, data = 0, typed_reads = 0, validator_passes = 0, both_pass = 0, too_deep = 0;
};

TEST(SidecarReadersFuzz, MutatedSidecarsNeverCrashAndAgreeWhereTheyMust) {
  const std::uint64_t seed = env_number("KESTROVA_FUZZ_SEED", 20240501);
  const std::uint64_t iterations = env_number("KESTROVA_FUZZ_ITERATIONS", 60000);
  SCOPED_TRACE("seed " + std::to_string(seed));

  const std::vector<std::string> seeds = {
      std::string(testing::kFullSidecar), Json::parse(testing::kFullSidecar).dump(),
      std::string(testing::kLegacySidecar), std::string(testing::kMinimalWorkSidecar), "{}",
      testing::without(testing::kFullSidecar, "/work")};
  Mutator mutator(seed);
  Tally tally;

  for (std::uint64_t i = 0; i < iterations && !HasFailure(); ++i) {
    const std::string text = mutator.mutate(seeds[i % seeds.size()]);
    SCOPED_TRACE("iteration " + std::to_string(i) + ": " + text.substr(0, 2000));

    auto typed = ReceiptSidecar::parse(text);
    auto validated = validate_receipt_sidecar(text);
    Json raw = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    bool well_formed = !raw.is_discarded() && !text.starts_with("\xEF\xBB\xBF");

    // 1. Well-formedness.
    bool typed_syntax = !typed && typed.error().kind == ReadFailure::Syntax;
    ASSERT_EQ(typed_syntax, !well_formed) << (typed ? "" : typed.error().detail);
    if (!well_formed) {
      ASSERT_FALSE(validated.has_value());
      ASSERT_EQ(validated.error().message, messages::kSidecarCorrupt);
      ++tally.syntax;
      continue;
    }
    if (!typed) ++tally.data;
    if (depth(raw) > 127) ++tally.too_deep;

    // 2. Typed reading accepts.
    if (typed) {
      ++tally.typed_reads;
      auto expected = expected_version(*typed, raw);
      ASSERT_EQ(validated.has_value(), expected.has_value());
      if (expected) {
        ASSERT_EQ(*validated, *expected);
      }
    }

    // 3. Validator accepts.
    if (validated) {
      ++tally.validator_passes;
      if (typed) ++tally.both_pass;
      ASSERT_LE(depth(raw), 127u);
      std::string view = validator_view(raw).dump();
      auto checked = ReceiptSidecar::parse(view);
      ASSERT_TRUE(checked.has_value()) << view << "\n" << checked.error().detail;
      ASSERT_EQ(checked->work ? checked->work->metadataVersion : 0, *validated);
    } else {
      ASSERT_EQ(validated.error().code, "METADATA_CORRUPT");
    }
  }

  // The run reached every outcome, so the checks above were exercised on each.
  std::cout << "syntax " << tally.syntax << ", data " << tally.data << ", typed reads " << tally.typed_reads
            << ", validator passes " << tally.validator_passes << ", both pass " << tally.both_pass
            << ", deeper than 127 " << tally.too_deep << "\n";
  if (iterations >= 10000) {
    EXPECT_GT(tally.syntax, iterations / 100);
    EXPECT_GT(tally.data, iterations / 100);
    EXPECT_GT(tally.typed_reads, iterations / 100);
    EXPECT_GT(tally.validator_passes, iterations / 100);
    EXPECT_GT(tally.too_deep, iterations / 1000);
  }
}

}  // namespace
}  // namespace kestrova::receipts
