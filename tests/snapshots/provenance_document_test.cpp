/*
 * Pins down the provenance register's text form and the rules its content must keep. Reading
 * happens in two stages: parsing refuses text of the wrong shape, such as unknown, repeated or
 * missing keys, and validate() then checks what the shape cannot express, such as generations that
 * match positions and names that match tokens. One sample document runs through the tests, first
 * written and read back, then damaged one place at a time as text and as an object. The closing
 * tests check the helpers for paths, sidecars and decimal times on their own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "snapshots/provenance_document.h"
#include "snapshots/provenance_paths.h"
#include "snapshots/snapshot_name.h"

namespace kestrova::snapshots {
namespace {

const std::string kHex = "0123456789abcdef0123456789abcdef";
const CommandError kRegisterError("STORAGE_UNAVAILABLE", "影像來源登記無法安全讀取或保存，原始資料已保留");

// Uses one fixed hex part, so two names are equal exactly when id and revision are.
std::string name_of(const std::string& id, std::uint64_t revision) {
  return format_snapshot_name({id, revision}, kHex, ".jpg");
}

// One source and two snapshots, one of them bound and published.
SnapshotProvenanceDocument sample_document() {
  SnapshotProvenanceDocument document;
  document.sources.push_back({1, "/photos/2024", {2049, 77, "1700000000123456789"}, false});
  // Not yet bound to a file: no identity, and namedIn keeps its default, which is written as an
  // empty list.
  document.snapshots.push_back({name_of("r-1", 1), {"r-1", 1}, 1, "/photos/2024/a.jpg.json", std::nullopt,
                                PublicationState::NeverAttempted});
  // The bound one, with an identity and the source generation that names it. The negative birth
  // time is deliberate: times before the epoch are valid.
  document.snapshots.push_back({name_of("r-2", 3), {"r-2", 3}, 1, "/photos/2024/b.jpg.json",
                                FileIdentity{2049, 78, "-5", "1700000000000000001", 1234},
                                PublicationState::Published, std::vector<std::uint64_t>{1}});
  return document;
}

// Must match the writer byte for byte, including key order and the absence of spaces, because the
// tests compare whole strings.
const std::string kSampleText =
    R"({"schemaVersion":1,"sources":[{"generation":1,"path":"/photos/2024",)"
    R"("identity":{"device":2049,"fileId":77,"createdNanos":"1700000000123456789"},"opaque":false}],)"
    R"("snapshots":[{"name":"snapshot-r-1-1-0123456789abcdef0123456789abcdef.jpg",)"
    R"("token":{"receiptId":"r-1","contentRevision":1},"sourceGeneration":1,)"
    R"("expectedSidecar":"/photos/2024/a.jpg.json","identity":null,"publication":"neverAttempted","namedIn":[]},)"
    R"({"name":"snapshot-r-2-3-0123456789abcdef0123456789abcdef.jpg",)"
    R"("token":{"receiptId":"r-2","contentRevision":3},"sourceGeneration":1,)"
    R"("expectedSidecar":"/photos/2024/b.jpg.json","identity":{"device":2049,"fileId":78,)"
    R"("createdNanos":"-5","modifiedNanos":"1700000000000000001","length":1234},"publication":"published",)"
    R"("namedIn":[1]}]})";

// Changes the first match only, so a pattern found in both snapshots alters r-1. A pattern that is
// missing fails the test, which keeps a case from passing on text that was not changed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A register text with `count` snapshots of one source.
std::string text_with_snapshots(std::size_t count) {
  // The snapshots leave out "namedIn", and the reader still accepts them, unlike a missing
  // "identity" or "opaque".
  std::string text = R"({"schemaVersion":1,"sources":[{"generation":1,"path":"/p",)"
                     R"("identity":{"device":1,"fileId":2,"createdNanos":"3"},"opaque":false}],"snapshots":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    // The revision runs from 1 to count, which keeps the names distinct. The sidecar is the same
    // for all of them, which validate() allows.
    text += R"({"name":")" + name_of("r", i + 1) + R"(","token":{"receiptId":"r","contentRevision":)" +
            std::to_string(i + 1) +
            R"(},"sourceGeneration":1,"expectedSidecar":"/p/a.json","identity":null,"publication":"possible"})";
  }
  return text + "]}";
}

TEST(ProvenanceDocument, WritesCompactJsonInTheFixedKeyOrderAndReadsItBack) {
  auto text = serialize_provenance_document(sample_document());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kSampleText);
  auto back = parse_provenance_document(*text);
  ASSERT_TRUE(back) << back.error();
  // Compares the whole document, so a field lost on the way out or in would show even if the text
  // looked right.
  EXPECT_EQ(*back, sample_document());
  EXPECT_TRUE(back->validate());

  // The reader takes the keys in any order, with white space around the object.
  Json tree = Json::parse(kSampleText);
  Json reordered = Json::object();
  reordered["snapshots"] = tree["snapshots"];
  reordered["sources"] = tree["sources"];
  reordered["schemaVersion"] = tree["schemaVersion"];
  // Indented output adds white space inside the object as well as around it.
  auto again = parse_provenance_document(" \n" + reordered.dump(2) + "\n\t");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, sample_document());
}

TEST(ProvenanceDocument, ReaderRefusesAnythingOutsideTheShape) {
  struct Case {
    std::string label;
    std::string text;
    // Empty means that a refusal is enough, whatever the parser's wording.
    std::string detail;  // part of the reader's own failure text, when it names one
  };
  // The oversized numbers are chosen to show truncation: 4294967297 is 2^32 + 1 and would become a
  // valid 1 in 32 bits, and 18446744073709551616 is 2^64, one more than a 64-bit length holds. A
  // whole number written as 1.0 is refused too, and so is a byte-order mark.
  const std::vector<Case> cases = {
      {"unknown top-level key", replaced(kSampleText, R"({"schemaVersion":1,)", R"({"schemaVersion":1,"x":0,)"), ""},
      {"unknown source key", replaced(kSampleText, R"("opaque":false)", R"("opaque":false,"note":"")"), ""},
      {"unknown identity key", replaced(kSampleText, R"("fileId":77,)", R"("fileId":77,"inode":77,)"), ""},
      {"unknown token key", replaced(kSampleText, R"("contentRevision":1})", R"("contentRevision":1,"v":2})"), ""},
      {"repeated key", replaced(kSampleText, R"({"schemaVersion":1,)", R"({"schemaVersion":1,"schemaVersion":1,)"),
       ""},
      {"repeated nested key", replaced(kSampleText, R"("opaque":false)", R"("opaque":false,"opaque":false)"), ""},
      {"missing snapshot identity", replaced(kSampleText, R"("identity":null,)", ""), ""},
      {"missing opaque", replaced(kSampleText, R"(,"opaque":false)", ""), ""},
      {"null source identity",
       replaced(kSampleText, R"({"device":2049,"fileId":77,"createdNanos":"1700000000123456789"})", "null"), ""},
      {"publication in another case", replaced(kSampleText, R"("published")", R"("Published")"),
       "unsupported publication state"},
      {"publication unknown", replaced(kSampleText, R"("neverAttempted")", R"("pending")"),
       "unsupported publication state"},
      {"generation as text", replaced(kSampleText, R"("generation":1)", R"("generation":"1")"), ""},
      {"generation negative", replaced(kSampleText, R"("generation":1)", R"("generation":-1)"), ""},
      {"generation with fraction", replaced(kSampleText, R"("generation":1)", R"("generation":1.0)"), ""},
      {"length beyond 64 bits", replaced(kSampleText, R"("length":1234)", R"("length":18446744073709551616)"), ""},
      {"schema version beyond 32 bits",
       replaced(kSampleText, R"({"schemaVersion":1,)", R"({"schemaVersion":4294967297,)"), ""},
      {"token as a pair", replaced(kSampleText, R"({"receiptId":"r-1","contentRevision":1})", R"(["r-1",1])"), ""},
      {"trailing bytes", kSampleText + "x", ""},
      {"two objects", kSampleText + kSampleText, ""},
      {"byte-order mark", "\xEF\xBB\xBF" + kSampleText, ""},
      {"not an object", "[]", ""},
      {"10001 snapshots", text_with_snapshots(10001), "provenance list limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto parsed = parse_provenance_document(c.text);
    ASSERT_FALSE(parsed);
    if (!c.detail.empty()) {
      EXPECT_NE(parsed.error().find(c.detail), std::string::npos) << parsed.error();
    }
  }
  // The limit is inclusive: 10,000 snapshots are read and valid, while the 10,001 of the last case
  // are refused by the reader itself.
  auto at_cap = parse_provenance_document(text_with_snapshots(10000));
  ASSERT_TRUE(at_cap) << at_cap.error();
  EXPECT_TRUE(at_cap->validate());
}

// The cases start from a valid document and break it in one respect, so a wrong result points to
// one rule. The rows marked valid show where a rule must not reach too far.
TEST(ProvenanceDocument, ValidateChecksEveryInvariant) {
  using Mutation = std::function<void(SnapshotProvenanceDocument&)>;
  // Takes generation 2, because a source's generation is its position counted from 1.
  auto second_source = [](SnapshotProvenanceDocument& d) {
    d.sources.push_back({2, "/photos/2025", {2049, 90, "17"}, true});
  };
  struct Case {
    std::string label;
    Mutation mutate;
    bool valid;
  };
  // A source is identified by path and identity together, so a repeat of just one of them is
  // valid. Generation 0 points at no source, and 2 is beyond the single one in the sample. The
  // path of 4097 bytes is the slash plus 4096 letters, one over the limit.
  const std::vector<Case> cases = {
      {"schema version 2", [](auto& d) { d.schemaVersion = 2; }, false},
      {"generation not its position", [](auto& d) { d.sources[0].generation = 2; }, false},
      {"relative source path", [](auto& d) { d.sources[0].path = "photos"; }, false},
      {"dot-dot component", [](auto& d) { d.sources[0].path = "/photos/../x"; }, false},
      {"dot component", [](auto& d) { d.sources[0].path = "/photos/./x"; }, false},
      {"dot-dot between backslashes", [](auto& d) { d.sources[0].path = "/photos\\..\\x"; }, false},
      {"path not UTF-8", [](auto& d) { d.sources[0].path = "/photos/\xff"; }, false},
      {"path of 4097 bytes", [](auto& d) { d.sources[0].path = "/" + std::string(4096, 'p'); }, false},
      {"minus zero birth time", [](auto& d) { d.sources[0].identity.createdNanos = "-0"; }, false},
      {"same path and identity twice",
       [](auto& d) {
         d.sources.push_back(d.sources[0]);
         // Given its proper generation, so that the position rule holds and the duplicate is the
         // one thing wrong.
         d.sources[1].generation = 2;
         // Another spelling of /photos/2024: the comparison goes by components, so doubled and
         // trailing slashes do not make it a new path.
         d.sources[1].path = "/photos//2024/";
       },
       false},
      {"same path, other identity",
       [](auto& d) {
         // Differs from the first identity in the last digits of the birth time, 790 instead of
         // 789, as when a folder is deleted and made again under its old path.
         d.sources.push_back({2, "/photos/2024", {2049, 77, "1700000000123456790"}, false});
       },
       true},
      {"same identity, other path",
       [](auto& d) { d.sources.push_back({2, "/moved/2024", d.sources[0].identity, false}); }, true},
      {"source generation 0", [](auto& d) { d.snapshots[0].sourceGeneration = 0; }, false},
      {"source generation beyond the sources", [](auto& d) { d.snapshots[0].sourceGeneration = 2; }, false},
      {"name of another receipt", [](auto& d) { d.snapshots[0].token.receiptId = "r-9"; }, false},
      {"name of another revision", [](auto& d) { d.snapshots[0].token.contentRevision = 2; }, false},
      {"name not a snapshot name", [](auto& d) { d.snapshots[0].name = "photo.jpg"; }, false},
      {"same name twice", [](auto& d) { d.snapshots[1] = d.snapshots[0]; }, false},
      {"sidecar in a sub-folder", [](auto& d) { d.snapshots[0].expectedSidecar = "/photos/2024/x/a.json"; }, false},
      {"sidecar in another folder", [](auto& d) { d.snapshots[0].expectedSidecar = "/photos/a.jpg.json"; }, false},
      {"sidecar not json", [](auto& d) { d.snapshots[0].expectedSidecar = "/photos/2024/a.jpg"; }, false},
      {"sidecar named only .json", [](auto& d) { d.snapshots[0].expectedSidecar = "/photos/2024/.json"; }, false},
      {"sidecar upper-case extension", [](auto& d) { d.snapshots[0].expectedSidecar = "/photos/2024/a.JSON"; },
       false},
      {"sidecar of a later source",
       [&](auto& d) {
         // Has to come first: the snapshot may point at generation 2 only once that source exists.
         second_source(d);
         d.snapshots[0].sourceGeneration = 2;
         d.snapshots[0].expectedSidecar = "/photos/2025/a.jpg.json";
       },
       true},
      {"modified time with a leading zero", [](auto& d) { d.snapshots[1].identity->modifiedNanos = "05"; }, false},
      {"birth time of 41 digits", [](auto& d) { d.snapshots[1].identity->createdNanos = std::string(41, '1'); },
       false},
      {"10001 sources",
       [](auto& d) {
         // The sample already holds generation 1, so adding 2 to 10001 makes 10,001 sources, one
         // too many. Paths and identities differ, so no other rule is broken.
         for (std::uint64_t g = 2; g <= 10001; ++g) d.sources.push_back({g, "/s/" + std::to_string(g), {1, g, "0"}});
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new copy for each case, so that one mutation does not carry over into the next.
    SnapshotProvenanceDocument document = sample_document();
    c.mutate(document);
    auto valid = document.validate();
    EXPECT_EQ(valid.has_value(), c.valid);
    if (!valid) {
      EXPECT_EQ(valid.error(), kRegisterError);
    }
  }
}

TEST(ProvenanceDocument, FindOrAddSourceComparesPathsByComponentsAndStopsAtTheCap) {
  SnapshotProvenanceDocument document = sample_document();
  // Spelled differently but equal by components, so the existing generation 1 is returned and
  // nothing is added.
  EXPECT_EQ(document.find_or_add_source("/photos//2024/", {2049, 77, "1700000000123456789"}), 1u);
  EXPECT_EQ(document.sources.size(), 1u);
  // The birth time ends in 788 instead of 789, which makes it another folder at the same path and
  // gives it the next generation, 2.
  EXPECT_EQ(document.find_or_add_source("/photos/2024", {2049, 77, "1700000000123456788"}), 2u);
  // The same question again finds the source just added instead of adding a third.
  EXPECT_EQ(document.find_or_add_source("/photos/2024", {2049, 77, "1700000000123456788"}), 2u);
  ASSERT_EQ(document.sources.size(), 2u);
  EXPECT_EQ(document.sources[1], (ProvenanceSource{2, "/photos/2024", {2049, 77, "1700000000123456788"}, false}));

  while (document.sources.size() < kMaxProvenanceEntries) {
    // The next generation equals the new position, so the paths and file ids made from it do not
    // repeat.
    auto g = document.sources.size() + 1;
    ASSERT_TRUE(document.find_or_add_source("/s/" + std::to_string(g), {1, g, "0"}));
  }
  EXPECT_EQ(document.find_or_add_source("/photos/2024", {2049, 77, "1700000000123456789"}), 1u)
      << "a known source is still found at the cap";
  // At the cap a new source is an error; existing ones are not evicted to make room.
  auto refused = document.find_or_add_source("/new", {1, 1, "0"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kRegisterError);
}

TEST(ProvenancePaths, SafeAbsolutePathsAndExpectedSidecars) {
  struct SafeCase {
    std::string path;
    bool safe;
  };
  // The length limit counts bytes: a slash plus 4095 letters is 4096 and passes, one letter more
  // fails. "." and ".." are refused as whole components, so "..b" and "c." are fine, and a
  // backslash separates components for this check. The NUL case passes its length of 4, since the
  // literal would otherwise end at the NUL.
  const std::vector<SafeCase> safe_cases = {
      {"/", true},
      {"/a//b/", true},
      {"/照片/收據", true},
      {"/a/..b/c.", true},
      {"/" + std::string(4095, 'x'), true},
      {"/" + std::string(4096, 'x'), false},
      {"", false},
      {"a/b", false},
      {"/a/./b", false},
      {"/a/..", false},
      {"/a\\.\\b", false},
      {std::string("/a\0b", 4), false},
      {"/a/\xc3", false},
  };
  for (const auto& c : safe_cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_safe_absolute_path(c.path), c.safe);
  }

  struct SidecarCase {
    std::string sidecar;
    std::string folder;
    bool expected;
  };
  // The folder and the file name are joined and compared as bytes, so a trailing slash on the
  // folder is fine but "/p//a.json" is not. The last row shows that the root is a valid folder,
  // and the one before it that an empty text does not stand for it. An unsafe folder is refused
  // even when the sidecar repeats it exactly.
  const std::vector<SidecarCase> sidecar_cases = {
      {"/p/a.jpg.json", "/p", true},
      {"/p/a.jpg.json", "/p/", true},
      {"/p/x.json", "/p", true},
      {"/p/.json", "/p", false},
      {"/p/a.JSON", "/p", false},
      {"/p/a.jpg", "/p", false},
      {"/p/q/a.json", "/p", false},
      {"/p//a.json", "/p", false},  // joining gives other bytes
      {"/q/a.json", "/p", false},
      {"/p/../p/a.json", "/p/../p", false},
      {"/a.json", "", false},  // no folder is not the root
      {"/a.json", "/", true},
  };
  for (const auto& c : sidecar_cases) {
    SCOPED_TRACE(c.sidecar + " in " + c.folder);
    EXPECT_EQ(is_expected_sidecar_path(c.sidecar, c.folder), c.expected);
  }
}

TEST(FileIdentityText, CanonicalSignedDecimalOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  // One spelling per number, so that equal times are equal texts: no plus sign, leading zero,
  // minus zero or white space. The range is that of a signed 128-bit integer, so its negative end
  // is accepted while the same digits without the minus are one too large. The longest valid text
  // has 40 characters, a minus and 39 digits, so 41 cannot fit.
  const std::vector<Case> cases = {
      {"0", true},
      {"-5", true},
      {"1234567890123456789", true},
      {"-170141183460469231731687303715884105728", true},  // the smallest 128-bit value
      {"170141183460469231731687303715884105727", true},
      {"170141183460469231731687303715884105728", false},
      {"", false},
      {"+1", false},
      {"05", false},
      {"-0", false},
      {" 1", false},
      {"1 ", false},
      {std::string(41, '1'), false},
      {"1e3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_decimal_i128_text(c.text), c.valid);
  }
  EXPECT_TRUE((FileIdentity{1, 2, "-1", "0", 3}.is_valid()));
  // A bad modified time is enough to spoil the identity, even with a valid birth time.
  EXPECT_FALSE((FileIdentity{1, 2, "-1", "00", 3}.is_valid()));
}

}  // namespace
}  // namespace kestrova::snapshots
