// commit_receipt_metadata through the command path: the version protocol, byte-exact
// storage, and what a stored or new text that fails the checks does to the file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "fs/ofd_lock.h"
#include "fs/unique_fd.h"
#include "receipts/receipt_command_fixture.h"

namespace kestrova::receipts {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::read_file;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;
using testing::ReceiptCommandTest;
using testing::replaced;
using testing::kLegacySidecar;
using testing::sidecar_text;

// Exercises commit_receipt_metadata through the command path against real files in a temporary
// photo folder. A commit states the version it expects to replace, or none for a new sidecar, and
// its text has to carry the next version. The tests put a stored file in place directly or by an
// earlier commit, then compare both the answer and the bytes on disk, since a refused commit must
// leave the file alone. Two tests hold metadata.lock themselves to see how a commit behaves around
// that lock.
constexpr std::size_t kMiB = 1'048'576;
constexpr std::string_view kCorrupt = "收據資料損壞或版本不支援，原始資料已保留";

class CommitReceiptMetadata : public ReceiptCommandTest {
 protected:
  // Every name in the photo folder, so a left-over temporary file shows.
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(CommitReceiptMetadata, VersionProtocolStoresExactlyTheGivenBytes) {
  const std::string path = at("r.jpg.json");
  const std::string first = sidecar_text(1);
  EXPECT_EQ(commit(path, first, std::nullopt).value, committed());
  EXPECT_EQ(read_file(path), first);
  EXPECT_EQ(read(path).value, Json(first));

  EXPECT_EQ(commit(path, first, std::nullopt).value, conflict()) << "the sidecar exists now";
  EXPECT_EQ(commit(path, sidecar_text(1, "b"), 0u).value, conflict()) << "stored version is 1, not 0";

  const std::string second = sidecar_text(2);
  EXPECT_EQ(commit(path, second, 1u).value, committed());
  EXPECT_EQ(read_file(path), second);

  struct Stale {
    std::uint64_t expected;
    std::string text;
  };
  // Version 2 is stored. The expected versions lie behind it (1, 0) and ahead of it (3), and those
  // texts carry expected + 1 so that nothing else is wrong. UINT64_MAX has no successor: adding 1
  // would wrap round to 0.
  const std::vector<Stale> stale = {{1u, sidecar_text(2, "c")},
                                    {3u, sidecar_text(4)},
                                    {0u, sidecar_text(1, "c")},
                                    {UINT64_MAX, sidecar_text(1, "c")}};
  for (const auto& s : stale) {
    EXPECT_EQ(commit(path, s.text, s.expected).value, conflict()) << s.expected;
    EXPECT_EQ(read_file(path), second);
  }
  EXPECT_EQ(commit(path, sidecar_text(3), 2u).value, committed());
  EXPECT_EQ(read_file(path), sidecar_text(3));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"r.jpg.json"}) << "no temporary file is left behind";
}

TEST_F(CommitReceiptMetadata, ExpectedVersionWithoutStoredSidecarIsAConflict) {
  for (std::uint64_t expected : {0ull, 1ull, 7ull}) {
    // An otherwise correct text: with expected 7 it carries version 8, so the conflict comes from
    // the missing file.
    EXPECT_EQ(commit(at("new.jpg.json"), sidecar_text(expected + 1), expected).value, conflict()) << expected;
  }
  EXPECT_TRUE(folder_names().empty()) << "a conflict writes nothing";

  Answer with_null = app_.call("commit_receipt_metadata", {{"path", at("new.jpg.json")},
                                                           {"expectedVersion", nullptr},
                                                           {"json", sidecar_text(1)}});
  EXPECT_EQ(with_null.value, committed()) << "a null expectedVersion states that no sidecar exists";
}

TEST_F(CommitReceiptMetadata, DocumentWithoutWorkRecordIsVersionZero) {
  const std::string path = at("legacy.jpg.json");
  write_file(path, std::string(kLegacySidecar));
  // The file exists, so claiming that there is none fails; its missing work record counts as
  // version 0 and the new text continues with 1.
  EXPECT_EQ(commit(path, sidecar_text(1), std::nullopt).value, conflict());
  EXPECT_EQ(commit(path, sidecar_text(1), 0u).value, committed());
  EXPECT_EQ(read_file(path), sidecar_text(1));
}

TEST_F(CommitReceiptMetadata, NewTextMustValidateAndCarryTheNextVersion) {
  const std::string path = at("v3.jpg.json");
  write_file(path, sidecar_text(3));
  const Json corrupt = error("METADATA_CORRUPT", kCorrupt);
  struct Case {
    std::string name;
    std::string text;
  };
  // Version 3 is stored and rightly expected, so the text alone decides and must carry 4. That
  // rules out 3 and 5, and 4.0 is refused although it has the same numeric value.
  const std::vector<Case> cases = {
      {"same version", sidecar_text(3, "b")},
      {"skips a version", sidecar_text(5)},
      {"no work record", std::string(kLegacySidecar)},
      {"not JSON", "{\"work\":"},
      {"version as float", replaced(sidecar_text(4), R"("metadataVersion": 4)", R"("metadataVersion": 4.0)")},
      {"unknown capture status", replaced(sidecar_text(4), "incomplete", "done")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commit(path, c.text, 3u).value, corrupt) << c.name;
    EXPECT_EQ(read_file(path), sidecar_text(3)) << c.name;
  }
  EXPECT_EQ(commit(path, sidecar_text(4), 3u).value, committed());
}

TEST_F(CommitReceiptMetadata, OversizedTextIsRefusedBeforeTheSidecarLock) {
  // Hold the sidecar lock elsewhere: a check that came after the lock would wait 4 s and
  // answer the lock's error instead.
  std::string lock_path = app_.app().states().receipt_metadata->path() + "/metadata.lock";
  // An open file description lock belongs to this open call, so it blocks the app in the same
  // process just as another process would.
  fs::UniqueFd holder(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(holder);
  ASSERT_TRUE(fs::OfdLock::try_lock_exclusive(holder.get()).value_or(false));

  std::string padded = sidecar_text(1);
  // Spaces go in before the last character, where JSON allows them. A text of 1000 bytes would get
  // 1048577 - 1000 = 1047577 of them.
  padded.insert(padded.size() - 1, kMiB + 1 - padded.size(), ' ');
  ASSERT_EQ(padded.size(), kMiB + 1);
  EXPECT_EQ(commit(at("big.jpg.json"), padded, std::nullopt).value,
            error("METADATA_CORRUPT", "收據資料超過 1 MiB 支援上限，原始資料已保留"));

  holder.reset();
  // Takes out one of the added spaces: 1048577 bytes become 1048576, the largest size accepted.
  padded.erase(padded.size() - 2, 1);
  EXPECT_EQ(commit(at("big.jpg.json"), padded, std::nullopt).value, committed()) << "exactly 1 MiB is accepted";
  EXPECT_EQ(read_file(at("big.jpg.json")), padded);
}

TEST_F(CommitReceiptMetadata, SidecarLockHeldElsewhereFailsAfterItsWait) {
  std::string lock_path = app_.app().states().receipt_metadata->path() + "/metadata.lock";
  fs::UniqueFd holder(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fs::OfdLock::try_lock_exclusive(holder.get()).value_or(false));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(commit(at("locked.jpg.json"), sidecar_text(1), std::nullopt).value,
            error("STORAGE_UNAVAILABLE", "原生資料鎖無法安全使用，請稍後重試"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3900)) << "waits for the lock";
  EXPECT_FALSE(stdfs::exists(at("locked.jpg.json")));
}

TEST_F(CommitReceiptMetadata, StoredInvalidSidecarBlocksCommitsUntilDeleted) {
  const std::string path = at("bad.jpg.json");
  write_file(at("bad.jpg"), "photo");
  // Each text pairs with the error at the same index. The run of spaces is no JSON either but gets
  // the size message, and caf with the byte e9, an incomplete UTF-8 sequence, gets the encoding
  // message, so neither is reported as a mere parse failure.
  const std::vector<std::string> stored_texts = {
      "{\"work\": ", std::string(kMiB + 1, ' '), replaced(sidecar_text(2), "pending", "queued"), "caf\xe9"};
  const std::vector<Json> errors = {error("METADATA_CORRUPT", kCorrupt),
                                    error("METADATA_CORRUPT", "收據資料超過 1 MiB 支援上限，原始資料已保留"),
                                    error("METADATA_CORRUPT", kCorrupt),
                                    error("STORAGE_UNAVAILABLE", "收據資料編碼無效，原始資料已保留")};
  for (std::size_t i = 0; i < stored_texts.size(); ++i) {
    write_file(path, stored_texts[i]);
    // Expecting 2 would match the version in the third text. The error is the same as with no
    // expectation, so an invalid stored text outweighs the version comparison.
    for (std::optional<std::uint64_t> expected : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(2u)}) {
      EXPECT_EQ(commit(path, sidecar_text(expected.value_or(0) + 1), expected).value, errors[i]) << i;
      EXPECT_EQ(read_file(path), stored_texts[i]) << i;
    }
  }
  // Deleting works although the stored text is invalid, and it takes the photo bad.jpg along with
  // the sidecar.
  EXPECT_EQ(remove(path).value, Json(nullptr));
  EXPECT_FALSE(stdfs::exists(path));
  EXPECT_FALSE(stdfs::exists(at("bad.jpg")));
  EXPECT_EQ(commit(path, sidecar_text(1), std::nullopt).value, committed());
}

TEST_F(CommitReceiptMetadata, RefusedPathsAndTargetsLeaveEverythingAsItWas) {
  TempDir outside;
  write_file(at("target.jpg.json"), sidecar_text(1));
  write_file(at("photo.jpg"), sidecar_text(1));
  ASSERT_EQ(::symlink(at("target.jpg.json").c_str(), at("link.jpg.json").c_str()), 0);
  // photo.jpg holds a valid sidecar text, so the second link is the reason that hard.jpg.json is
  // refused.
  ASSERT_EQ(::link(at("photo.jpg").c_str(), at("hard.jpg.json").c_str()), 0);
  // A plain open of a FIFO for reading blocks until a writer comes; a commit that did so would
  // hang here.
  ASSERT_EQ(::mkfifo(at("fifo.jpg.json").c_str(), 0600), 0);

  struct Case {
    std::string path;
    Json answer;
  };
  const std::vector<Case> cases = {
      {(outside / "o.jpg.json").string(), error("DIRECTORY_NOT_ALLOWED", "該收據不在允許的儲存範圍內")},
      {at("upper.jpg.JSON"), error("INVALID_ARGUMENT", "收據資料必須使用 JSON 檔案")},
      {at("link.jpg.json"), error("STORAGE_UNAVAILABLE", "無法安全讀取收據檔案")},
      {at("hard.jpg.json"), error("STORAGE_UNAVAILABLE", "無法安全讀取收據檔案")},
      {at("fifo.jpg.json"), error("STORAGE_UNAVAILABLE", "無法安全讀取收據檔案")},
  };
  for (const auto& c : cases) {
    // For the symbolic and the hard link, expecting 1 matches the stored version, so the kind of
    // file has to be refused whatever the versions say.
    for (std::optional<std::uint64_t> expected : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1u)}) {
      EXPECT_EQ(commit(c.path, sidecar_text(expected.value_or(0) + 1), expected).value, c.answer) << c.path;
    }
  }
  EXPECT_FALSE(stdfs::exists(outside / "o.jpg.json"));
  EXPECT_FALSE(stdfs::exists(at("upper.jpg.JSON")));
  EXPECT_TRUE(stdfs::is_symlink(at("link.jpg.json")));
  EXPECT_EQ(read_file(at("target.jpg.json")), sidecar_text(1));
  // Still 2: replacing hard.jpg.json by a new file would have dropped the count to 1.
  EXPECT_EQ(stdfs::hard_link_count(at("photo.jpg")), 2u);
  EXPECT_TRUE(stdfs::is_fifo(at("fifo.jpg.json")));
}

}  // namespace
}  // namespace kestrova::receipts
