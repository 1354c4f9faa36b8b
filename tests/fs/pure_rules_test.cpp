// Rules that need no folder: path texts, identity texts, error mapping, former settings path.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fs/atomic_replace.h"
#include "fs/directory_identity.h"
#include "fs/error_mapping.h"
#include "fs/fs_core.h"
#include "fs/path_parts.h"
#include "fs/path_rules.h"
#include "fs/settings_store.h"

namespace kestrova::fs {
namespace {

// Feeds literal paths, identity texts and errno values to the fs rules and compares the answers
// down to the exact error code and message, so rewording a message fails a test. Tables of cases
// are run by one loop, and the text streamed after a check tells which row failed. ASSERT is used
// where the next line reads the value or the error of a result, because it ends the test there,
// while EXPECT lets the remaining rows run. The tests share no state, so their order does not
// matter.
TEST(ValidateAbsolutePath, MessagesInOrder) {
  struct Case {
    std::string text;
    std::string message;  // empty: accepted
  };
  // The rows fix the order of the checks: empty, then absolute, then "..". "../a" breaks the last
  // two rules and gets the message of the earlier one. ".." counts only as a whole component, so
  // "/tmp/a/.." is refused although it would stay below the root, while "..a" is an ordinary name.
  const std::vector<Case> cases = {
      {"", "路徑不可為空"},
      {"   \t\n", "路徑不可為空"},
      {"\xe3\x80\x80", "路徑不可為空"},  // ideographic space alone
      {" /tmp/a", "路徑必須是絕對路徑"},  // not trimmed: a leading blank makes it relative
      {"tmp/a", "路徑必須是絕對路徑"},
      {"./a", "路徑必須是絕對路徑"},
      {"../a", "路徑必須是絕對路徑"},
      {"/tmp/../etc", "路徑不得包含 .."},
      {"/tmp/a/..", "路徑不得包含 .."},
      {"/tmp/..a/b", ""},
      {"/tmp/./a", ""},
      {"/tmp/a ", ""},
      {"/", ""},
  };
  for (const auto& c : cases) {
    auto result = validate_absolute_path(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(result) << c.text;
      // The rows "/tmp/./a" and "/tmp/a " give this check its weight: dropping the "." or trimming
      // the trailing blank would fail here.
      EXPECT_EQ(*result, c.text) << "the path must come back unchanged";
    } else {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error().code, "INVALID_ARGUMENT");
      EXPECT_EQ(result.error().message, c.message) << c.text;
    }
  }
}

TEST(PathParts, ComponentPrefixIsExactPerComponent) {
  struct Case {
    std::string path;
    std::string prefix;
    bool expected;
  };
  // Repeated slashes and "." components do not count, so "//a///b/./c" is compared as a, b, c.
  // "/a/bc" starts with the text "/a/b" but its second component is "bc", which is why a plain
  // text prefix would not do. Letter case matters, and a relative path has no absolute prefix.
  const std::vector<Case> cases = {
      {"/a/b/c", "/a/b", true},
      {"/a/b", "/a/b", true},
      {"/a/b/", "/a/b", true},
      {"//a///b/./c", "/a/b", true},
      {"/a/bc", "/a/b", false},
      {"/a/B/c", "/a/b", false},
      {"/a", "/a/b", false},
      {"a/b", "/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_component_prefix(c.path, c.prefix), c.expected) << c.path << " " << c.prefix;
}

TEST(PathParts, SingleNames) {
  // The explicit length 3 keeps the NUL inside the string; without it the constructor would stop
  // at the NUL and produce "a", which is a good name.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "/a", std::string("a\0b", 3)}) EXPECT_FALSE(is_single_name(bad)) << bad;
  for (const std::string& good : std::vector<std::string>{"a", ".tmp-x", "...", "settings.json"}) EXPECT_TRUE(is_single_name(good)) << good;
}

TEST(PathParts, JoinPutsOneSeparatorBetweenFolderAndName) {
  struct Case {
    std::string_view folder, name, joined;
  };
  // A slash that already ends the folder is reused, also for the root, and an empty folder gives a
  // path at the root. The name is not checked: "b/c" is joined as it stands, so a caller that
  // needs a single component has to ask is_single_name first.
  const Case cases[] = {
      {"/p", "a.jpg.json", "/p/a.jpg.json"}, {"/p/", "a.jpg.json", "/p/a.jpg.json"},
      {"/", "a.jpg.json", "/a.jpg.json"},   {"", "a", "/a"},
      {"/p", "b/c", "/p/b/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_path(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

TEST(DirectoryIdentity, CreatedNanosMustBeCanonicalDecimal) {
  // The ends of the signed 128-bit range, 2^127 - 1 and -2^127. The rows below step one past each
  // of them.
  const std::string max = "170141183460469231731687303715884105727";
  const std::string min = "-170141183460469231731687303715884105728";
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"0", true},          {"-1", true},         {"1700000000123456789", true},
      {max, true},          {min, true},          {"", false},
      {"-", false},         {"+", false},         {"+1", false},
      {"01", false},        {"00", false},        {"-0", false},
      {"1e3", false},       {" 1", false},        {"1 ", false},
      {"1.0", false},       {"170141183460469231731687303715884105728", false},  // max + 1
      {"-170141183460469231731687303715884105729", false},                      // min - 1
  };
  for (const auto& c : cases) {
    DirectoryIdentity id{1, 2, c.text};
    EXPECT_EQ(id.is_valid(), c.valid) << c.text;
  }
  // Guards the literals themselves: with a digit lost, the text would still be a valid number and
  // its row would pass without testing the edge.
  EXPECT_EQ(max.size(), 39u);
  EXPECT_EQ(min.size(), 40u);
}

TEST(DirectoryIdentity, DecimalRoundTripAtTheEdges) {
  for (std::string text : {"0", "-1", "9", "-10", "170141183460469231731687303715884105727",
                           "-170141183460469231731687303715884105728"}) {
    // The last text is the hard one: its magnitude 2^127 has no positive Int128, so parsing the
    // digits as a positive number or negating before printing would overflow.
    auto value = parse_int128_decimal(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(int128_to_decimal(*value), text);
  }
}

TEST(DirectoryIdentity, NoBirthTimeIsAnError) {
  ObjectMetadata meta;
  // created_nanos is still unset here, and a key alone makes no identity. The -5 set next shows
  // that a negative time is a value like any other and not a mark for "unknown".
  meta.key = {7, 9};
  EXPECT_FALSE(directory_identity_from_metadata(meta));
  meta.created_nanos = static_cast<Int128>(-5);
  auto identity = directory_identity_from_metadata(meta);
  ASSERT_TRUE(identity);
  EXPECT_EQ(to_directory_identity(*identity), (DirectoryIdentity{7, 9, "-5"}));
}

TEST(ErrorMapping, WritersAndReaders) {
  struct Case {
    IoError error;
    std::string write_code, write_message, read_code, read_message;
  };
  // One error is mapped twice, because the same errno means different things to a writer and a
  // reader: ENOENT is a missing receipt when reading but an unexpected failure when writing. A
  // refusal without errno is treated like EACCES. The UNKNOWN rows contain the system's English
  // error text, so they depend on the wording of the C library.
  const std::vector<Case> cases = {
      {io_error_from_errno(ENOSPC), "DISK_FULL", "磁碟空間不足，寫入失敗", "STORAGE_UNAVAILABLE", "無法安全讀取收據檔案"},
      {io_error_from_errno(EDQUOT), "DISK_FULL", "磁碟空間不足，寫入失敗", "STORAGE_UNAVAILABLE", "無法安全讀取收據檔案"},
      {io_error_from_errno(EACCES), "PHOTO_WRITE_FAILED", "寫入照片遭系統拒絕", "STORAGE_UNAVAILABLE", "無法安全讀取收據檔案"},
      {refusal("protected").error(), "PHOTO_WRITE_FAILED", "寫入照片遭系統拒絕", "STORAGE_UNAVAILABLE", "無法安全讀取收據檔案"},
      {io_error_from_errno(ENOENT), "UNKNOWN", "系統 IO 錯誤：No such file or directory", "FILE_NOT_FOUND", "收據檔案不存在"},
      {io_error_from_errno(EIO), "UNKNOWN", "系統 IO 錯誤：Input/output error", "STORAGE_UNAVAILABLE", "無法安全讀取收據檔案"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_io_error(c.error), CommandError(c.write_code, c.write_message)) << c.error.text;
    EXPECT_EQ(map_receipt_read_error(c.error), CommandError(c.read_code, c.read_message)) << c.error.text;
  }
}

TEST(SettingsWriteOutcome, MapsEachOutcome) {
  struct Case {
    ReplaceOutcome outcome;
    int err;
    std::string code;
    std::string message;
  };
  // In the first row the new file is already in place, so the outcome decides and the errno text
  // is left out of the message. For Failed the errno decides: a full disk or quota has its own
  // code, and EACCES gets the general one with the system text appended.
  const std::vector<Case> cases = {
      {ReplaceOutcome::PublishedUnconfirmed, EIO, "STORAGE_COMMIT_UNCERTAIN",
       "檔案已替換，但無法確認寫入完成。請重新讀取後再繼續。"},
      {ReplaceOutcome::Failed, ENOSPC, "DISK_FULL", "磁碟空間不足，寫入設定失敗"},
      {ReplaceOutcome::Failed, EDQUOT, "DISK_FULL", "磁碟空間不足，寫入設定失敗"},
      {ReplaceOutcome::Failed, EACCES, "CONFIG_WRITE_FAILED", "寫入設定失敗：Permission denied"},
  };
  for (const auto& c : cases) {
    ReplaceResult result{c.outcome, io_error_from_errno(c.err)};
    auto status = map_settings_write_outcome(result);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), CommandError(c.code, c.message));
  }
  EXPECT_TRUE(map_settings_write_outcome({ReplaceOutcome::Committed, std::nullopt}));
}

TEST(LegacySettingsPath, OnlyBesideTheExactFolderName) {
  struct Case {
    std::string current;
    std::optional<std::string> former;
  };
  // The folder that directly holds the file must match as a whole and in exact case;
  // "com.tallmarsh.app.old" merely starts with the name. On a match that one component is
  // exchanged and the parents are kept.
  const std::vector<Case> cases = {
      {"/home/u/.local/share/com.tallmarsh.app/settings.json", "/home/u/.local/share/com.lumivane.app/settings.json"},
      {"/com.tallmarsh.app/settings.json", "/com.lumivane.app/settings.json"},
      {"/home/u/.local/share/com.TallMarsh.app/settings.json", std::nullopt},
      {"/home/u/.local/share/com.tallmarsh.app.old/settings.json", std::nullopt},
      {"/home/u/.local/share/other/settings.json", std::nullopt},
      {"/settings.json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(legacy_settings_path(c.current), c.former) << c.current;
}

TEST(SettingsPaths, CurrentAndFormerStores) {
  auto fs = FsCore::create();
  auto paths = settings_paths(std::string("/data/com.tallmarsh.app"), fs);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->current.path(), "/data/com.tallmarsh.app/settings.json");
  ASSERT_TRUE(paths->former);
  EXPECT_EQ(paths->former->path(), "/data/com.lumivane.app/settings.json");

  auto other = settings_paths(std::string("/data/elsewhere"), fs);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->former);

  // The result of the folder lookup is passed in as a value or an error text, so a failed lookup
  // can be tested without touching the environment. The text ends up after the colon of the
  // message.
  auto unresolved = settings_paths(std::unexpected(std::string("HOME is not set")), fs);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), CommandError("UNKNOWN", "無法定位應用程式資料夾：HOME is not set"));
}

TEST(TempName, PrefixAndThirtyTwoLowerHexDigits) {
  std::string a = random_temp_name();
  std::string b = random_temp_name();
  // Must hold before the lines below, since substr(5) throws on a shorter string. 32 hex digits
  // carry 128 bits, which makes two equal names in a row practically impossible.
  ASSERT_EQ(a.size(), 5u + 32u);
  EXPECT_EQ(a.substr(0, 5), ".tmp-");
  for (char c : a.substr(5)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kestrova::fs
