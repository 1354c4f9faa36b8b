/*
 * Exercises the lock that guards receipt writes, as used by sessions and by single writes. A
 * session starts with begin, which hands out a write id; with_write_lock accepts that id until end
 * is called, while a call without an id takes the lock for itself alone. The tests set these
 * against each other, against a second process holding the same lock file, and against a lock file
 * replaced during a write. The last test goes through the app's commands instead of the class.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "fs/ofd_lock.h"
#include "receipts/write_sessions.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace kestrova::receipts {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Contention inside the process and a lock held by another process must give this same error.
const CommandError kNativeLockBusy("STORAGE_UNAVAILABLE", "原生資料鎖無法安全使用，請稍後重試");

class WriteSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_ = fs::FsCore::create();
    auto writes = ReceiptWrites::create(*fs_, (dir_ / "native-locks/capture").string());
    // A fatal failure in SetUp keeps the test body from running, so the tests can use writes_
    // without checking it for null.
    ASSERT_TRUE(writes) << writes.error().message;
    writes_ = std::move(*writes);
  }

  // Success means the lock was granted and still verified inside the callback; nothing is written.
  // Passing nullopt asks for the one-shot lock.
  Status noop_write(const std::optional<std::string>& write_id) {
    return writes_->with_write_lock(write_id, [](const WriteLockScope& scope) -> Status { return scope.verify(); });
  }

  // Members are destroyed in reverse order: writes_ goes first, then the FsCore it was created
  // from, and the folder with the lock file last.
  TempDir dir_;
  std::shared_ptr<fs::FsCore> fs_;
  std::unique_ptr<ReceiptWrites> writes_;
};

// All-ones and all-zeros input shows which bits are forced: byte 6 becomes 0x4f or 0x40 (the
// version), byte 8 becomes 0xbf or 0x80 (the variant). The other bytes pass through unchanged.
TEST(WriteIdFormat, VersionFourUuidText) {
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  EXPECT_EQ(format_write_id(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<std::uint8_t, 16> zeros{};
  EXPECT_EQ(format_write_id(zeros), "00000000-0000-4000-8000-000000000000");
}

TEST_F(WriteSessionsTest, NewWriteIdsHaveTheUuidFormAndOperationIdsAreIdempotent) {
  auto first = writes_->begin("capture-1");
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *first;
  auto again = writes_->begin("capture-1");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first) << "a repeated operationId answers the open session at once";
  EXPECT_EQ(writes_->open_sessions(), 1u);

  writes_->end(*first);
  // The operation id is tied to its write id only while the session is open, so after the end it
  // gets a new one.
  auto after_end = writes_->begin("capture-1");
  ASSERT_TRUE(after_end);
  EXPECT_NE(*after_end, *first);
  writes_->end(*after_end);
}

TEST_F(WriteSessionsTest, OperationIdRules) {
  struct Case {
    std::string id;
    bool accepted;
  };
  const std::vector<Case> cases = {{std::string(128, 'a'), true}, {"A_b-9", true},
                                   {std::string(129, 'a'), false}, {"", false},
                                   {"a.b", false},                 {"a:b", false},
                                   {"caf\xc3\xa9", false}};
  for (const auto& c : cases) {
    auto r = writes_->begin(c.id);
    EXPECT_EQ(r.has_value(), c.accepted) << c.id;
    if (r) {
      // An accepted session must be closed before the next row, or the following begin would find
      // the lock taken.
      writes_->end(*r);
    } else {
      EXPECT_EQ(r.error(), CommandError("INVALID_ARGUMENT", "收據寫入作業識別無效"));
    }
  }
  EXPECT_EQ(writes_->open_sessions(), 0u);
}

TEST_F(WriteSessionsTest, EndedOrUnknownWriteIdIsOwnerChanged) {
  writes_->end("never-opened");  // never fails
  auto id = writes_->begin(std::nullopt);
  ASSERT_TRUE(id);
  EXPECT_TRUE(noop_write(*id));
  writes_->end(*id);
  // An ended id gets its own error and doesn't fall back to the one-shot lock, even though that
  // lock is free by now.
  auto r = noop_write(*id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError("STORAGE_OWNER_CHANGED", "收據寫入權限已結束，請重新開始操作"));
}

TEST_F(WriteSessionsTest, WritesOutsideTheOpenSessionWaitAboutFourSecondsThenFail) {
  auto id = writes_->begin(std::nullopt);
  ASSERT_TRUE(id);
  auto started = std::chrono::steady_clock::now();
  auto outside = noop_write(std::nullopt);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), kNativeLockBusy);
  // The lower bound leaves 100 ms of slack below four seconds; the upper one is loose to allow for
  // slow machines.
  EXPECT_GE(waited, 3900ms);
  EXPECT_LT(waited, 8s);

  // Without an operation id there is nothing to match to the open session, so this begin competes
  // for the lock like any other caller.
  auto second = writes_->begin(std::nullopt);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kNativeLockBusy);
  EXPECT_TRUE(noop_write(*id)) << "the open session is untouched";
  writes_->end(*id);
  EXPECT_TRUE(noop_write(std::nullopt)) << "after the end the one-shot lock is free";
}

TEST_F(WriteSessionsTest, LockHeldByAnotherProcessIsSeen) {
  // The child writes one byte here once it holds the lock, so the parent's begin can't run too
  // early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // An OFD lock belongs to the open file description, so the child opens the file itself to get
    // one that conflicts with the parent's.
    int fd = ::open((dir_ / "native-locks/capture/metadata.lock").c_str(), O_RDWR | O_CLOEXEC);
    // Zeroed fields matter: l_len 0 covers the whole file, and OFD locks require l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) ::_exit(1);
    char c = 'x';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // The result is checked only after the child has been killed and reaped, so a failed check here
  // can't leave it paused.
  auto id = writes_->begin(std::nullopt);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), kNativeLockBusy);
  auto after = writes_->begin(std::nullopt);
  ASSERT_TRUE(after) << "the holder's exit frees the lock";
  writes_->end(*after);
}

// Both a result of 7 and a DISK_FULL failure must be replaced by the uncertain-commit error.
TEST_F(WriteSessionsTest, ReplacedLockFileDiscardsTheOperationsResult) {
  const auto lock_file = dir_ / "native-locks/capture/metadata.lock";
  for (bool operation_succeeds : {true, false}) {
    auto r = writes_->with_write_lock(std::nullopt, [&](const WriteLockScope&) -> Result<int> {
      // The held lock moves along with the renamed file, so the new file at the old path is one
      // that this lock doesn't cover.
      std::filesystem::rename(lock_file, dir_ / "moved.lock");
      testing::write_file(lock_file, "");
      if (!operation_succeeds) return fail("DISK_FULL", "x");
      return 7;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CommandError("STORAGE_COMMIT_UNCERTAIN", "收據操作已執行，但寫入鎖位置已變更，請重新讀取後再繼續。"));
    // Puts the original lock file back so that the second round starts from the same state.
    std::filesystem::remove(lock_file);
    std::filesystem::rename(dir_ / "moved.lock", lock_file);
  }
}

TEST(WriteSessionCommands, BeginAndEndThroughTheCommandPath) {
  testing::TestApp app;
  Answer begun = app.call("begin_receipt_write", {{"operationId", "op-1"}, {"diagnosticOperationId", "d-1"}});
  ASSERT_TRUE(begun.ok) << begun.value.dump();
  ASSERT_TRUE(begun.value.is_string());
  // Leaving out diagnosticOperationId still finds the open session, so only operationId decides
  // the match.
  EXPECT_EQ(app.call("begin_receipt_write", {{"operationId", "op-1"}}).value, begun.value);
  EXPECT_EQ(app.call("end_receipt_write", {{"writeId", begun.value}}).value, Json(nullptr));
  EXPECT_EQ(app.call("end_receipt_write", {{"writeId", "unknown"}}).value, Json(nullptr));
  Answer bad = app.call("begin_receipt_write", {{"operationId", "a.b"}});
  EXPECT_EQ(bad.value.dump(), R"({"code":"INVALID_ARGUMENT","message":"收據寫入作業識別無效"})");
}

}  // namespace
}  // namespace kestrova::receipts
