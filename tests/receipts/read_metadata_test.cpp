// read_receipt_metadata through the command path, and the bounded read beneath it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "receipts/receipt_command_fixture.h"
#include "receipts/sidecar_read.h"

namespace kestrova::receipts {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;
using testing::ReceiptCommandTest;

// Two layers are tested. The command cases compare whole answers: stored text comes back as a JSON
// string, a missing sidecar gives null, and a bad path, a linked or special file, an oversized
// text or broken UTF-8 gives an error. The last case calls read_receipt_data_bounded directly,
// because a command's answer cannot show which side closes the descriptor.
constexpr std::string_view kUnsafeFile = "無法安全讀取收據檔案";
constexpr std::size_t kMiB = 1'048'576;

class ReadReceiptMetadata : public ReceiptCommandTest {};

TEST_F(ReadReceiptMetadata, AnswersTheStoredBytesOrNull) {
  EXPECT_EQ(read(at("missing.jpg.json")).value, Json(nullptr));
  EXPECT_EQ(read(at("no-such-folder/a.jpg.json")).value, Json(nullptr)) << "a missing folder holds no sidecar";

  // Not JSON, not a sidecar: the read neither parses nor checks what it returns.
  const std::string stored = "{\"a\": 1,\n \"a\": \"檢單\"\r\n";
  // The text lacks its closing brace, repeats the key "a" and ends in CR LF, so a parse would fail
  // and a rewrite would lose bytes.
  write_file(at("b.jpg.json"), stored);
  Answer answer = read(at("b.jpg.json"));
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, Json(stored));
}

TEST_F(ReadReceiptMetadata, RefusesPathsAndObjectsItMayNotRead) {
  TempDir outside;
  write_file(outside / "o.jpg.json", "{}");
  write_file(at("target.jpg.json"), "{}");
  write_file(at("linked.jpg"), "{}");
  ASSERT_EQ(::symlink(at("target.jpg.json").c_str(), at("link.jpg.json").c_str()), 0);
  // This link resolves outside the folder and gets the folder refusal. The link above resolves
  // inside, passes that check and is refused for being a link.
  ASSERT_EQ(::symlink((outside / "o.jpg.json").c_str(), at("out-link.jpg.json").c_str()), 0);
  // A hard link looks like a regular file. What sets it apart is that its data has a second name,
  // linked.jpg.
  ASSERT_EQ(::link(at("linked.jpg").c_str(), at("hard.jpg.json").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("fifo.jpg.json").c_str(), 0600), 0);
  stdfs::create_directory(at("folder.json"));
  write_file(at("upper.jpg.JSON"), "{}");

  struct Case {
    std::string path;
    std::string code;
    std::string_view message;
  };
  // The outside path ending in ".JSON" breaks two rules and gets the folder answer, so here the
  // folder is checked before the extension, the reverse of delete_invalid_receipt.
  const std::vector<Case> cases = {
      {at("upper.jpg.JSON"), "INVALID_ARGUMENT", "收據資料必須使用 JSON 檔案"},
      {at("photo.jpg"), "INVALID_ARGUMENT", "收據資料必須使用 JSON 檔案"},
      {at(".json"), "INVALID_ARGUMENT", "收據資料必須使用 JSON 檔案"},
      {(outside / "o.jpg.json").string(), "DIRECTORY_NOT_ALLOWED", "該收據不在允許的儲存範圍內"},
      {(outside / "o.jpg.JSON").string(), "DIRECTORY_NOT_ALLOWED", "該收據不在允許的儲存範圍內"},
      {at("out-link.jpg.json"), "DIRECTORY_NOT_ALLOWED", "該收據不在允許的儲存範圍內"},
      {"photos/a.jpg.json", "INVALID_ARGUMENT", "路徑必須是絕對路徑"},
      {at("link.jpg.json"), "STORAGE_UNAVAILABLE", kUnsafeFile},
      {at("hard.jpg.json"), "STORAGE_UNAVAILABLE", kUnsafeFile},
      {at("fifo.jpg.json"), "STORAGE_UNAVAILABLE", kUnsafeFile},
      {at("folder.json"), "STORAGE_UNAVAILABLE", kUnsafeFile},
  };
  for (const auto& c : cases) {
    // A FIFO must be refused without waiting for a writer: bound the wait so a fault fails
    // the case instead of hanging the run.
    auto pending = app_.call_async("read_receipt_metadata", {{"path", c.path}});
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.path;
    Answer answer = pending.get();
    EXPECT_FALSE(answer.ok) << c.path;
    EXPECT_EQ(answer.value, error(c.code, c.message)) << c.path;
  }
}

TEST_F(ReadReceiptMetadata, SizeCapAndEncoding) {
  // 1,048,573 bytes of 'x' plus the three below make exactly 1,048,576, which must still be read.
  std::string at_cap(kMiB - 3, 'x');
  at_cap += "檢";  // three bytes: the cap ends on a whole character
  write_file(at("cap.jpg.json"), at_cap);
  write_file(at("over.jpg.json"), std::string(kMiB + 1, 'x'));
  write_file(at("far-over.jpg.json"), std::string(3 * kMiB, 'x'));
  // In UTF-8 the byte e9 opens a three-byte character, but a quote follows it. The next file holds
  // just the first two bytes of a three-byte character.
  write_file(at("latin1.jpg.json"), "{\"n\":\"caf\xe9\"}");
  write_file(at("cut.jpg.json"), "{\"n\":\"\xe6\xaa\"}");

  Answer cap = read(at("cap.jpg.json"));
  ASSERT_TRUE(cap.ok) << cap.value.dump();
  EXPECT_EQ(cap.value.get<std::string>(), at_cap);

  const Json too_large = error("METADATA_CORRUPT", "收據資料超過 1 MiB 支援上限，原始資料已保留");
  EXPECT_EQ(read(at("over.jpg.json")).value, too_large);
  EXPECT_EQ(read(at("far-over.jpg.json")).value, too_large);
  const Json bad_encoding = error("STORAGE_UNAVAILABLE", "收據資料編碼無效，原始資料已保留");
  EXPECT_EQ(read(at("latin1.jpg.json")).value, bad_encoding);
  EXPECT_EQ(read(at("cut.jpg.json")).value, bad_encoding);
}

// F_GETFD fails on a closed descriptor. The number can be reused, so nothing may open a file
// between the close and this check.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(BoundedRead, BorrowedHandleStaysOpenOwnedHandleIsClosed) {
  TempDir dir;
  write_file(dir / "s.json", "0123456789");
  int borrowed = ::open((dir / "s.json").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(borrowed, 0);
  // Skipping 4 of the 10 bytes leaves "456789", so a read that rewound the descriptor first would
  // return too much.
  ASSERT_EQ(::lseek(borrowed, 4, SEEK_SET), 4);
  auto text = read_receipt_data_bounded(borrowed);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "456789") << "reads from the handle's position";
  EXPECT_TRUE(is_open(borrowed));
  ::close(borrowed);

  for (bool fails : {false, true}) {
    // Opening a folder read-only succeeds but reading from it fails, which gives the failing pass
    // a valid descriptor to close.
    int owned = ::open(fails ? dir.path().c_str() : (dir / "s.json").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(owned, 0);
    // The UniqueFd takes over closing; the plain number is kept for the check below and must not
    // be closed again here.
    auto result = read_receipt_data_bounded(fs::UniqueFd(owned));
    EXPECT_EQ(result.has_value(), !fails);
    if (fails) {
      EXPECT_EQ(result.error(), CommandError("STORAGE_UNAVAILABLE", "無法讀取收據資料，原始資料已保留"));
    }
    EXPECT_FALSE(is_open(owned)) << "closed on every path";
  }
}

}  // namespace
}  // namespace kestrova::receipts
