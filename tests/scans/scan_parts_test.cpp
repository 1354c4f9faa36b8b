// The pieces of a scan that need no folder: tokens, the page plan and the entry writer.

#include <gtest/gtest.h>

#include "receipts/metadata_scan_entry.h"
#include "receipts/metadata_scan_pages.h"

namespace kestrova::receipts {
namespace {

TEST(ScanTokens, AreThirtyTwoLowerCaseHexDigits) {
  auto a = new_scan_token();
  auto b = new_scan_token();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(parse_scan_token(*a)) << *a;
  EXPECT_NE(*a, *b);
  const std::string ok = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(parse_scan_token(ok));
  // Each text breaks the form in one way: 31 digits, 33 digits, capitals in the first half, a 'g'
  // as the sixteenth character, nothing at all, and a space in place of a digit with the length
  // still 32.
  for (std::string bad : {ok.substr(1), ok + "0", std::string("0123456789ABCDEF0123456789abcdef"),
                          std::string("0123456789abcdeg0123456789abcdef"), std::string(""),
                          std::string("0123456789abcdef 123456789abcdef")}) {
    EXPECT_FALSE(parse_scan_token(bad)) << bad;
  }
}

// Entries whose JSON length and sidecar length are chosen directly.
std::vector<StoredScanEntry> entries_of(std::initializer_list<std::pair<std::size_t, std::uint64_t>> sizes) {
  std::vector<StoredScanEntry> out;
  for (auto [json, content] : sizes) out.push_back(StoredScanEntry{std::string(json, 'j'), content});
  return out;
}

TEST(ScanPagePlan, TakesTheLongestRunWithinEveryBound) {
  const ScanLimits limits;
  const std::uint64_t mib = 1'048'576;
  // One entry more than a page may hold, each so small that the count decides: 64 of them come to
  // 512 + 64 * (2 + 1) = 704 bytes of estimate and 128 of content.
  std::vector<StoredScanEntry> small(65, StoredScanEntry{"{}", 2});
  struct Case {
    std::string what;
    std::vector<StoredScanEntry> entries;
    std::size_t start;
    std::size_t end;
  };
  // The ends are exclusive. The 512 is charged once a page: 512 + 2 * (4,194,304 - 257 + 1) =
  // 8,388,608, which still fits, while one byte more in the second entry moves the end back to 1.
  // The sidecar budget is inclusive in the same way, as two of 1 MiB fit and a further byte does
  // not.
  const std::vector<Case> cases = {
      {"64 entries at most", small, 0, 64},
      {"the rest", small, 64, 65},
      {"start at the end", small, 65, 65},
      {"no entries", {}, 0, 0},
      {"two sidecars of 1 MiB fill the content budget", entries_of({{10, mib}, {10, mib}, {10, mib}}), 0, 2},
      {"one byte over the content budget", entries_of({{10, mib}, {10, mib + 1}}), 0, 1},
      // 512 + (json + 1) per entry: two entries of 4 MiB - 257 make exactly 8 MiB.
      {"estimate exactly at the JSON budget", entries_of({{4 * mib - 257, 1}, {4 * mib - 257, 1}, {1, 1}}), 0, 2},
      {"estimate one byte over", entries_of({{4 * mib - 257, 1}, {4 * mib - 256, 1}}), 0, 1},
  };
  for (const auto& c : cases) {
    auto end = next_page_end(limits, c.entries, c.start);
    ASSERT_TRUE(end) << c.what;
    EXPECT_EQ(*end, c.end) << c.what;
  }
  // Even alone this entry is estimated at 512 + 8,388,608 + 1 bytes. The call fails here; an
  // answer of 0 would read as the empty run that a start at the end gets.
  auto oversized = entries_of({{8 * 1'048'576, 1}});
  EXPECT_FALSE(next_page_end(limits, oversized, 0)) << "an entry that fits no page";
}

TEST(ScanPagePlan, CoversEveryEntryWithDistinctCursors) {
  const ScanLimits limits;
  std::vector<StoredScanEntry> entries(129, StoredScanEntry{"{}", 2});
  auto pages = plan_scan_pages(limits, entries);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 3u);
  EXPECT_EQ((*pages)[0].start, 0u);
  EXPECT_EQ((*pages)[2].end, 129u);
  EXPECT_EQ((*pages)[1].start, (*pages)[0].end);
  EXPECT_NE((*pages)[0].cursor, (*pages)[1].cursor);
  EXPECT_EQ(find_page_by_cursor(*pages, (*pages)[2].cursor), 2u);
  EXPECT_EQ(find_page_by_cursor(*pages, std::string(32, '0')), std::nullopt);

  // An empty list still gives one page, running from 0 to 0, so the first page can be indexed
  // without a special case.
  auto none = plan_scan_pages(limits, {});
  ASSERT_TRUE(none);
  ASSERT_EQ(none->size(), 1u);
  EXPECT_EQ((*none)[0].start, 0u);
  EXPECT_EQ((*none)[0].end, 0u);
}

TEST(ScanEntryJson, IsTheCompactDumpAndRespectsTheBudget) {
  const std::vector<ReceiptSidecarEntry> entries = {
      {"/p/a.jpg.json", ""},
      {"/p/檢單.jpg.json", "{\"a\": 1}\r\n"},
      {"/p/q\"uote.jpg.json", "\x01\x08\x09\x0a\x0c\x0d\x1f\x7f \\ / \u2028 😀"},
  };
  for (const auto& entry : entries) {
    const std::string dump = entry.to_json().dump();
    // A budget equal to the length of the dump passes and one byte less fails, so the bound is
    // inclusive. The length function must agree with the serializer at both points, or a decision
    // taken on the length would not hold for the text written.
    auto json = serialize_scan_entry(entry, dump.size());
    ASSERT_TRUE(json) << dump;
    EXPECT_EQ(*json, dump);
    EXPECT_EQ(scan_entry_json_length(entry, dump.size()), dump.size());
    EXPECT_FALSE(serialize_scan_entry(entry, dump.size() - 1)) << dump;
    EXPECT_EQ(scan_entry_json_length(entry, dump.size() - 1), std::nullopt) << dump;
  }
}

// What is stored is carried into answers unread, so text that is not well-formed UTF-8 is
// refused when it is written; a folder past its entry budget reaches the limit.
TEST(ScanEntryJson, RefusesIllFormedTextAndTellsTheBudgetApart) {
  const std::vector<std::string> ill_formed = {
      "\xED\xA0\x80",          // a surrogate
      "\xC0\xAF",              // an overlong form
      "abc\xE6\xAA",           // cut short
      "\xF5\x80\x80\x80",      // past U+10FFFF
      "ok \xFF ok",
  };
  // The budget of 1 MiB is far above these texts, so a failure comes from the encoding. Bad bytes
  // are tried in the content and in the path.
  for (const auto& bad : ill_formed) {
    auto in_content = serialize_scan_entry({"/p/a.jpg.json", "{\"a\":\"" + bad + "\"}"}, 1 << 20);
    ASSERT_FALSE(in_content);
    EXPECT_EQ(in_content.error().code, codes::kStorageUnavailable);
    auto in_path = serialize_scan_entry({"/p/" + bad + ".jpg.json", "{}"}, 1 << 20);
    ASSERT_FALSE(in_path);
    EXPECT_EQ(in_path.error().code, codes::kStorageUnavailable);
    EXPECT_EQ(scan_entry_json_length({"/p/a.jpg.json", bad}, 1 << 20), std::nullopt);
  }
  auto over = serialize_scan_entry({"/p/a.jpg.json", std::string(100, 'x')}, 100);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, codes::kReceiptLimitReached);
}

TEST(SidecarNames, AreClassifiedByteForByte) {
  struct Case {
    std::string name;
    SidecarNameKind kind;
  };
  // Encoding is judged first: a stray 0xFF gives NotUnicode even on a .txt name. A backslash
  // matters once the name already ends like a sidecar, so a\b.json stays Other. Nothing need stand
  // before .png.json, but the dot must be there, which jpg.json lacks.
  const std::vector<Case> cases = {
      {"a.jpg.json", SidecarNameKind::Sidecar},
      {".png.json", SidecarNameKind::Sidecar},
      {"jpg.json", SidecarNameKind::Other},
      {"a.JPG.json", SidecarNameKind::Other},
      {"a\\b.jpg.json", SidecarNameKind::SidecarWithBackslash},
      {"a\\b.json", SidecarNameKind::Other},
      {"\xff.txt", SidecarNameKind::NotUnicode},
      {"\xc0\xae.jpg.json", SidecarNameKind::NotUnicode},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_sidecar_name(c.name), c.kind) << c.name;
}

}  // namespace
}  // namespace kestrova::receipts
