// The grants file's reading and writing without any folder: what a document may hold, the
// exact bytes written, the path order and the mapping of write outcomes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/directory_grant_document.h"

namespace kestrova::fs {
namespace {

const std::string kIdentity = R"({"device":2049,"fileId":77,"createdNanos":"1700000000123456789"})";

// Splices the entries in as raw JSON, unchecked and unescaped, so a test can pass malformed ones;
// entry() does the same with its path and identity.
std::string v2_with(const std::string& entries) { return R"({"schemaVersion":2,"directories":[)" + entries + "]}"; }
std::string entry(const std::string& path, const std::string& identity = kIdentity) {
  return R"({"path":")" + path + R"(","identity":)" + identity + "}";
}

TEST(GrantDocument, ReadsBothVersions) {
  auto v1 = parse_grant_document(R"({"schemaVersion":1,"directories":["/t/a","/t/b"]})");
  ASSERT_TRUE(v1);
  EXPECT_EQ(*v1, (std::vector<DirectoryGrant>{{"/t/a", std::nullopt}, {"/t/b", std::nullopt}}));

  auto v2 = parse_grant_document(
      v2_with(entry("/t/b") + "," + R"({"path":"/t/a","identity":null})" + "," + R"({"path":"/t/c"})"));
  ASSERT_TRUE(v2);
  const DirectoryIdentity id{2049, 77, "1700000000123456789"};
  EXPECT_EQ(*v2, (std::vector<DirectoryGrant>{{"/t/b", id}, {"/t/a", std::nullopt}, {"/t/c", std::nullopt}}))
      << "file order is kept; a missing or null identity is absent";

  auto empty = parse_grant_document(R"({"directories":[],"schemaVersion":2})");
  ASSERT_TRUE(empty) << "key order of a read document does not matter";
  EXPECT_TRUE(empty->empty());
}

TEST(GrantDocument, CreatedNanosMustBeCanonicalSigned128BitText) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The limits are 2^127 - 1 and -2^127, so 170141183460469231731687303715884105728 is refused
  // without a sign but accepted with a minus. The other refused texts are empty or spell a number
  // in a second way, such as 01 for 1 or -0 for 0.
  const std::vector<Case> cases = {
      {"0", true},
      {"-1", true},
      {"170141183460469231731687303715884105727", true},
      {"-170141183460469231731687303715884105728", true},
      {"+1", false},
      {"01", false},
      {"-0", false},
      {"", false},
      {"1e3", false},
      {" 1", false},
      {"170141183460469231731687303715884105728", false},
  };
  for (const auto& c : cases) {
    auto doc = v2_with(entry("/t/a", R"({"device":1,"fileId":2,"createdNanos":")" + c.text + R"("})"));
    EXPECT_EQ(parse_grant_document(doc).has_value(), c.valid) << c.text;
  }
}

TEST(GrantDocument, RefusesEveryMalformedDocument) {
  // Faults of the whole document come first, then those of an entry, its identity and its path,
  // and last the version 1 forms. 18446744073709551616 is 2^64, one past what an unsigned 64-bit
  // fileId holds. /t//a/ counts as a duplicate of /t/a because both have the components t and a.
  const std::vector<std::string> cases = {
      "",
      "not json",
      "\xEF\xBB\xBF" R"({"schemaVersion":2,"directories":[]})",
      R"([])",
      R"({"directories":[]})",
      R"({"schemaVersion":2.0,"directories":[]})",
      R"({"schemaVersion":"2","directories":[]})",
      R"({"schemaVersion":3,"directories":[]})",
      R"({"schemaVersion":0,"directories":[]})",
      R"({"schemaVersion":-2,"directories":[]})",
      R"({"schemaVersion":2})",
      R"({"schemaVersion":2,"directories":{}})",
      R"({"schemaVersion":2,"directories":[],"extra":1})",
      R"({"schemaVersion":2,"schemaVersion":2,"directories":[]})",
      R"({"schemaVersion":2,"directories":[]} x)",
      v2_with(R"({"path":"/t/a","identity":null,"extra":1})"),
      v2_with(R"({"identity":null})"),
      v2_with(R"({"path":"/t/a","path":"/t/b"})"),
      v2_with(R"({"path":7})"),
      v2_with(R"("/t/a")"),
      v2_with(entry("/t/a", R"({"device":1,"fileId":2})")),
      v2_with(entry("/t/a", R"({"device":1,"fileId":2,"createdNanos":"3","extra":4})")),
      v2_with(entry("/t/a", R"({"device":-1,"fileId":2,"createdNanos":"3"})")),
      v2_with(entry("/t/a", R"({"device":1.0,"fileId":2,"createdNanos":"3"})")),
      v2_with(entry("/t/a", R"({"device":1,"fileId":18446744073709551616,"createdNanos":"3"})")),
      v2_with(entry("/t/a", R"({"device":1,"fileId":2,"createdNanos":3})")),
      v2_with(entry("/t/a", R"("identity")")),
      v2_with(entry("relative/path")),
      v2_with(entry("")),
      v2_with(entry("/t/../a")),
      v2_with(entry("/t/a") + "," + entry("/t/a")),
      v2_with(entry("/t/a") + "," + entry("/t//a/")),
      R"({"schemaVersion":1,"directories":[{"path":"/t/a"}]})",
      R"({"schemaVersion":1,"directories":["/t/a","/t/a"]})",
      R"({"schemaVersion":1,"directories":["t/a"]})",
  };
  for (const auto& text : cases) {
    auto parsed = parse_grant_document(text);
    // Ends the test at the first text wrongly accepted, since error() may be read only when
    // parsing failed.
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), CommandError("DIRECTORY_GRANTS_UNAVAILABLE", messages::kGrantsUnavailable)) << text;
  }
}

TEST(GrantDocument, WritesCompactJsonInFixedKeyOrder) {
  // The entries cover the largest unsigned 64-bit fileId, a quote and a backslash that must be
  // escaped, and a UTF-8 character that must come out as its raw bytes, not as a Unicode escape.
  GrantDocument doc{2,
                    {{"/t/a", DirectoryIdentity{1, 18446744073709551615ULL, "-5"}},
                     {"/t/\"q\"\\", std::nullopt},
                     {"/t/\xe6\xaa\xa2", std::nullopt}}};
  auto bytes = write_grant_document(doc);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            R"({"schemaVersion":2,"directories":[{"path":"/t/a","identity":{"device":1,"fileId":18446744073709551615,)"
            R"("createdNanos":"-5"}},{"path":"/t/\"q\"\\","identity":null},{"path":"/t/)" "\xe6\xaa\xa2" R"(","identity":null}]})");
  auto again = parse_grant_document(*bytes);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, doc.directories);
}

TEST(GrantDocument, APathThatIsNotUnicodeCannotBeWritten) {
  // The byte 0xff occurs nowhere in UTF-8, so the path has no JSON text form, and the write fails
  // instead of altering it.
  auto bytes = write_grant_document(GrantDocument{2, {{"/t/\xff", std::nullopt}}});
  ASSERT_FALSE(bytes);
  auto mapped = map_grant_serialize_error(bytes);
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().code, "DIRECTORY_GRANTS_UNAVAILABLE");
}

TEST(GrantOrder, ComponentWiseByteOrder) {
  // A plain string comparison would give the reverse, since a space (0x20) is below a slash
  // (0x2F). By components, "a" is a prefix of "a b" and so comes first.
  EXPECT_TRUE(grant_path_less("/t/a/b", "/t/a b")) << "a subfolder sorts before the sibling named with a space";
  EXPECT_FALSE(grant_path_less("/t/a b", "/t/a/b"));
  EXPECT_TRUE(grant_path_less("/t/a", "/t/a/b"));
  // Z is 0x5A and a is 0x61; no case folding takes place.
  EXPECT_TRUE(grant_path_less("/t/Z", "/t/a"));
  // 0xe6 is 230 unsigned but -26 as a signed char, which would put it before a.
  EXPECT_TRUE(grant_path_less("/t/a", "/t/\xe6\xaa\xa2")) << "bytes compare unsigned";
  // Neither is less than the other, so the order treats both spellings as one path.
  EXPECT_FALSE(grant_path_less("/t/a", "/t//a/"));
  EXPECT_FALSE(grant_path_less("/t//a/", "/t/a"));
}

TEST(GrantOrder, MergeReplacesTheSamePathAndSorts) {
  const DirectoryIdentity old_id{1, 1, "1"};
  const DirectoryIdentity new_id{1, 2, "2"};
  std::vector<DirectoryGrant> grants = {{"/t/c", std::nullopt}, {"/t/a b", old_id}, {"/t/b", std::nullopt}};
  // Matches "/t/a b" despite the trailing slash and replaces both its spelling and its identity;
  // the count stays three.
  merge_grant(grants, {"/t/a b/", new_id});
  // No entry equals this path, so it is added, and the list, unsorted at the start, comes out in
  // component order.
  merge_grant(grants, {"/t/a/b", old_id});
  EXPECT_EQ(grants, (std::vector<DirectoryGrant>{
                        {"/t/a/b", old_id}, {"/t/a b/", new_id}, {"/t/b", std::nullopt}, {"/t/c", std::nullopt}}));
}

TEST(GrantWriteOutcome, MapsEachOutcome) {
  EXPECT_TRUE(map_grant_write_outcome({ReplaceOutcome::Committed, std::nullopt}));
  // This outcome has a code of its own: its message says the result is not yet confirmed, while
  // the one for Failed says the original data was kept.
  auto uncertain = map_grant_write_outcome({ReplaceOutcome::PublishedUnconfirmed, std::nullopt});
  ASSERT_FALSE(uncertain);
  EXPECT_EQ(uncertain.error(), CommandError("STORAGE_COMMIT_UNCERTAIN", "資料夾授權寫入結果尚未確認，請重試復原後再繼續。"));
  auto failed = map_grant_write_outcome({ReplaceOutcome::Failed, std::nullopt});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            CommandError("DIRECTORY_GRANTS_UNAVAILABLE", "資料夾授權無法讀取或保存，原始資料已保留。請確認存取權限後重試。"));
}

}  // namespace
}  // namespace kestrova::fs
