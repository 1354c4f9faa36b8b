// The snapshot references of one sidecar text: what is collected, in which order and with
// which owner, and the issue every doubt is counted as.

#include <gtest/gtest.h>

#include "snapshots/audit_samples.h"
#include "snapshots/sidecar_references.h"

namespace kestrova::snapshots {
namespace {

using receipts::WorkToken;
using testing::kRoot;
using testing::sidecar_document;
using testing::sidecar_naming;
using testing::snapshot_path;

std::vector<AuditIssue> one(std::string_view code) { return {AuditIssue{std::string(code), 1}}; }

TEST(ExtractSidecarReferences, CollectsWorkRetiredSnapshotsAndRetiredUploadsInOrder) {
  const std::string work = snapshot_path(kRoot, "r", 1);
  const std::string retired = snapshot_path(kRoot, "other", 9, 'b');
  const std::string uploaded = snapshot_path(kRoot, "old", 2, 'c');
  // The "gone" upload has a null path and adds neither a reference nor an occurrence, hence three.
  // An upload's owner comes with its entry, while a retired snapshot gets no owner although its
  // file name spells out receipt and revision.
  auto scan = extract_sidecar_references(
      sidecar_naming(work, {retired}, {{"old", 2, uploaded}, {"gone", 3, std::nullopt}}), kRoot, 10000);
  EXPECT_TRUE(scan.complete);
  EXPECT_TRUE(scan.issues.empty());
  EXPECT_EQ(scan.occurrences, 3u);
  EXPECT_EQ(scan.references, (std::vector<SnapshotReference>{{work, WorkToken{"r", 1}},
                                                              {retired, std::nullopt},
                                                              {uploaded, WorkToken{"old", 2}}}));

  // A null work snapshot is a plain absence, not a doubt, so the scan stays complete with nothing
  // found.
  auto none = extract_sidecar_references(sidecar_naming(std::nullopt), kRoot, 10000);
  EXPECT_TRUE(none.complete);
  EXPECT_EQ(none.occurrences, 0u);
  EXPECT_TRUE(none.references.empty());
}

TEST(ExtractSidecarReferences, InvalidPathsAreCountedAndTheRestStillCollected) {
  const std::string good = snapshot_path(kRoot, "x", 4);
  struct Case {
    std::string name;
    std::string text;
  };
  // Each text pairs one bad path with a good one. The document belongs to receipt r revision 1, so
  // a work snapshot named for q or for revision 2 fails, as does an upload of old revision 2 whose
  // path says 3. The dot case would resolve into the root, yet it is refused.
  const std::vector<Case> cases = {
      {"outside the root", sidecar_naming(std::nullopt, {snapshot_path("/elsewhere", "x", 4), good})},
      {"in a sub-folder of the root", sidecar_naming(std::nullopt, {snapshot_path(std::string(kRoot) + "/sub", "x", 4), good})},
      {"not a snapshot name", sidecar_naming(std::nullopt, {std::string(kRoot) + "/photo.jpg", good})},
      {"upper-case hex", sidecar_naming(std::nullopt, {snapshot_path(kRoot, "x", 4, 'A'), good})},
      {"dot component", sidecar_naming(std::nullopt, {std::string(kRoot) + "/../receipt-work/" +
                                                          format_snapshot_name(WorkToken{"x", 4}, std::string(32, 'a'), ".jpg"),
                                                      good})},
      {"work snapshot of another receipt", sidecar_naming(snapshot_path(kRoot, "q", 1), {good})},
      {"work snapshot of another revision", sidecar_naming(snapshot_path(kRoot, "r", 2), {good})},
      {"retired upload of another owner", sidecar_naming(std::nullopt, {good}, {{"old", 2, snapshot_path(kRoot, "old", 3)}})},
  };
  for (const auto& c : cases) {
    auto scan = extract_sidecar_references(c.text, kRoot, 10000);
    EXPECT_FALSE(scan.complete) << c.name;
    EXPECT_EQ(scan.issues, one("SNAPSHOT_REFERENCE_INVALID")) << c.name;
    // A refused path still counts as an occurrence: two were named, one is usable.
    EXPECT_EQ(scan.occurrences, 2u) << c.name;
    ASSERT_EQ(scan.references.size(), 1u) << c.name;
    EXPECT_EQ(scan.references[0].path, good) << c.name;
  }
}

TEST(ExtractSidecarReferences, DocumentsThatCannotBeReadYieldNoReference) {
  const std::string work = snapshot_path(kRoot, "r", 1);
  auto changed = [&](const std::string& pointer, const Json& value) {
    // The base document names two snapshots, so an empty answer below is due to the refusal and
    // not to a text without references.
    Json doc = sidecar_document(work, {snapshot_path(kRoot, "z", 1)});
    // The pointer form of operator[] creates a missing member, which is how /extra gets added.
    doc[Json::json_pointer(pointer)] = value;
    return doc.dump();
  };
  const std::string valid = sidecar_naming(work);
  struct Case {
    std::string name;
    std::string text;
    std::string_view code;
  };
  // METADATA_CORRUPT is for text that does not parse; SNAPSHOT_REFERENCE_UNSUPPORTED is for JSON
  // that parses but breaks the expected form, a repeated key included. The price version of space,
  // U+3000 and tab counts as blank. The last text is valid JSON padded with spaces to 1,048,577
  // bytes, so its size alone is at fault.
  const std::vector<Case> cases = {
      {"truncated", valid.substr(0, valid.size() - 3), "METADATA_CORRUPT"},
      {"not JSON", "snapshot", "METADATA_CORRUPT"},
      {"repeated key", R"({"category":"a","category":"b"})", "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"unknown key", changed("/extra", 1u), "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"unknown provider", changed("/work/ocr/provider", "tesseract"), "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"unknown ocr status", changed("/work/ocr/status", "queued"), "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"schema 3", changed("/work/schemaVersion", 3u), "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"version 0", changed("/work/metadataVersion", 0u), "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"revision 2^53", changed("/work/contentRevision", 9007199254740992u), "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"empty receipt id", changed("/work/receiptId", ""), "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"capture status", changed("/work/captureStatus", "done"), "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"ocr attempts 2^53", changed("/work/ocr/attempts", 9007199254740992u), "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"upload status", changed("/work/upload/status", "sent"), "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"pause reason", changed("/work/upload/pauseReason", "network"), "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"negative next attempt", changed("/work/upload/nextAttemptAt", -1.0), "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"realtime word", changed("/work/upload/requestContext",
                                {{"baseUrl", "https://u"}, {"batchNo", "b"},
                                 {"realtime", {{"autoRecognition", "later"}, {"acceptedPriceVersion", "v1"}}}}),
       "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"blank price version", changed("/work/upload/requestContext",
                                      {{"baseUrl", "https://u"}, {"batchNo", "b"},
                                       {"realtime", {{"autoRecognition", "realtime"}, {"acceptedPriceVersion", " \u3000\t"}}}}),
       "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"retired upload id", sidecar_naming(work, {}, {{"bad id", 1, std::nullopt}}), "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"retired upload revision 0", sidecar_naming(work, {}, {{"old", 0, std::nullopt}}), "SNAPSHOT_REFERENCE_UNSUPPORTED"},
      {"over 1 MiB", valid + std::string(1'048'577 - valid.size(), ' '), "SNAPSHOT_AUDIT_LIMIT"},
  };
  for (const auto& c : cases) {
    auto scan = extract_sidecar_references(c.text, kRoot, 10000);
    EXPECT_EQ(scan.issues, one(c.code)) << c.name;
    EXPECT_TRUE(scan.references.empty()) << c.name;
    // A document refused as a whole adds no occurrence, unlike a single bad path inside a readable
    // one.
    EXPECT_EQ(scan.occurrences, 0u) << c.name;
  }

  // Accepted edge values of the same checks.
  for (const std::string& text : {changed("/work/upload/nextAttemptAt", -0.0), changed("/work/upload/uploadedAt", 0u),
                                  changed("/work/upload/pauseReason", "logout"),
                                  valid + std::string(1'048'576 - valid.size(), ' ')}) {
    // Negative zero is not below zero, and a text of exactly 1,048,576 bytes is still within the
    // limit.
    auto scan = extract_sidecar_references(text, kRoot, 10000);
    // The message is cut to 200 bytes because one of these texts is 1 MiB long.
    EXPECT_TRUE(scan.complete) << text.substr(0, 200);
    EXPECT_FALSE(scan.references.empty());
  }
}

TEST(ExtractSidecarReferences, UnsafeRootIsCountedOnce) {
  for (std::string_view root : {"relative/receipt-work", "/app/./receipt-work", "/app/../receipt-work", ""}) {
    // The path is built from the same odd root, so it matches as text; the root itself is what
    // gets refused, and the reference is not counted as an occurrence.
    auto scan = extract_sidecar_references(sidecar_naming(snapshot_path(root, "r", 1)), root, 10000);
    EXPECT_EQ(scan.issues, one("SNAPSHOT_REFERENCE_INVALID")) << root;
    EXPECT_EQ(scan.occurrences, 0u);
  }
}

TEST(ExtractSidecarReferences, StopsAtTheLimitWithOneIssue) {
  const std::vector<std::string> retired = {snapshot_path(kRoot, "a", 1), snapshot_path(kRoot, "b", 1),
                                            snapshot_path(kRoot, "c", 1)};
  const std::string text = sidecar_naming(snapshot_path(kRoot, "r", 1), retired);
  struct Case {
    std::uint64_t maximum;
    std::size_t references;
  };
  // The text holds four references, the work snapshot and three retired ones. With room for 2 the
  // first two are kept and the other two yield one issue together, not one each. Room for exactly
  // 4 is enough and leaves the scan complete.
  for (const Case c : {Case{0, 0}, Case{2, 2}, Case{4, 4}, Case{20000, 4}}) {
    auto scan = extract_sidecar_references(text, kRoot, c.maximum);
    EXPECT_EQ(scan.references.size(), c.references) << c.maximum;
    EXPECT_EQ(scan.occurrences, c.references) << c.maximum;
    EXPECT_EQ(scan.complete, c.references == 4) << c.maximum;
    EXPECT_EQ(scan.issues, c.references < 4 ? one("SNAPSHOT_AUDIT_LIMIT") : std::vector<AuditIssue>{}) << c.maximum;
  }
}

TEST(CountAuditIssue, KeepsFirstOccurrenceOrderAndCounts) {
  SidecarReferenceScan scan;
  // B, A, B, C, B must come out as B 3, A 1, C 1: a repeat raises the count in place, and the list
  // is neither sorted nor given a second entry. Counting an issue also clears complete, so callers
  // need not do it.
  for (std::string_view code : {"B", "A", "B", "C", "B"}) count_audit_issue(scan, code);
  EXPECT_FALSE(scan.complete);
  EXPECT_EQ(scan.issues, (std::vector<AuditIssue>{{"B", 3}, {"A", 1}, {"C", 1}}));
}

}  // namespace
}  // namespace kestrova::snapshots
