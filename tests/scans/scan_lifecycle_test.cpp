// The life of a scan: ids and cursors, closing, the two memory slots and expiry.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "scans/scan_fixture.h"

namespace kestrova::receipts {
namespace {

using namespace std::chrono_literals;
using testing::BegunScan;
using testing::ScanTest;

// Takes scans over one folder through begin, paging, close, expiry and refusal. The tests share
// the fixture's application and its hand-moved clock, so scan time passes only where a test
// advances it. A live scan holds one of two slots, so several tests end with two more begins to
// prove that the slots were given back.
class ScanLifecycle : public ScanTest {
 protected:
  // A page holds at most 64 entries, so 70 sidecars give a second page of 6 and a first page with
  // a real nextCursor.
  void SetUp() override {
    ScanTest::SetUp();
    for (int i = 0; i < 70; ++i) write_sidecar("r" + std::to_string(i) + ".jpg.json", "{}");
  }
  std::string slot_lock(int slot) {
    return app_.app().states().receipt_metadata_scans->scans_directory() + "/memory-slots-v1/slot-" +
           std::to_string(slot) + "/metadata.lock";
  }
};

TEST_F(ScanLifecycle, MalformedAndUnknownIdsAndCursors) {
  BegunScan scan = begun();
  BegunScan other = begun();
  const std::string unknown(32, 'a');
  // Each text breaks one rule of a well-formed id, 32 lowercase hex digits: empty, 31 long, 33
  // long, upper case, a letter past f, a dash.
  const std::vector<std::string> malformed = {
      "",
      scan.scan_id.substr(1),
      scan.scan_id + "0",
      "0123456789ABCDEF0123456789ABCDEF",
      "0123456789abcdef0123456789abcdeg",
      "0123456789abcdef-123456789abcdef",
  };
  struct Case {
    std::string what;
    std::string scan_id;
    std::string cursor;
    Json expected;
  };
  std::vector<Case> cases = {
      {"unknown scan id", unknown, scan.cursor, ended()},
      {"cursor of another scan", scan.scan_id, other.cursor, bad_position()},
      {"well-formed cursor of no page", scan.scan_id, unknown, bad_position()},
  };
  for (const auto& text : malformed) {
    cases.push_back({"malformed scan id " + text, text, scan.cursor, bad_position()});
    cases.push_back({"malformed cursor " + text, scan.scan_id, text, bad_position()});
  }
  for (const auto& c : cases) {
    Answer answer = page(c.scan_id, c.cursor);
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_EQ(answer.value, c.expected) << c.what;
  }
  for (const auto& text : malformed) EXPECT_EQ(close(text).value, bad_position()) << text;
  EXPECT_EQ(close(unknown).value, Json(nullptr));

  // None of the failures touched the live scan.
  EXPECT_EQ(page(scan.scan_id, scan.cursor).value.at("entries").size(), 64u);
}

TEST_F(ScanLifecycle, ClosingEndsTheScanAndAnswersNullEveryTime) {
  BegunScan scan = begun();
  Answer first = page(scan.scan_id, scan.cursor);
  ASSERT_TRUE(first.ok);
  const std::string second_cursor = first.value.at("nextCursor").get<std::string>();
  for (int i = 0; i < 2; ++i) {
    Answer closed = close(scan.scan_id);
    EXPECT_TRUE(closed.ok);
    EXPECT_EQ(closed.value, Json(nullptr));
  }
  EXPECT_EQ(page(scan.scan_id, scan.cursor).value, ended());
  EXPECT_EQ(page(scan.scan_id, second_cursor).value, ended());
}

TEST_F(ScanLifecycle, TwoScansHoldTheTwoSlotsAndAThirdIsRefused) {
  BegunScan a = begun();
  BegunScan b = begun();
  EXPECT_NE(a.scan_id, b.scan_id);
  Answer third = begin();
  EXPECT_FALSE(third.ok);
  EXPECT_EQ(third.value, incomplete());
  EXPECT_EQ(close(a.scan_id).value, Json(nullptr));
  BegunScan c = begun();
  EXPECT_NE(c.scan_id, a.scan_id) << "a closed id is never live again";
  EXPECT_TRUE(page(b.scan_id, b.cursor).ok);
  EXPECT_TRUE(page(c.scan_id, c.cursor).ok);
}

TEST_F(ScanLifecycle, SlotsHeldByAnotherProcessRefuseTheBegin) {
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  // Built before the fork, so that the child needs only plain system calls, which stay usable even
  // if the parent had several threads.
  const std::string slots[2] = {slot_lock(0), slot_lock(1)};
  pid_t child = ::fork();
  if (child == 0) {
    for (const auto& path : slots) {
      // Without O_CREAT a missing slot file makes the child exit. The descriptor is left open
      // because the lock lasts only as long as its open file description.
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) ::_exit(1);
    }
    char c = 'x';
    (void)!::write(ready[1], &c, 1);
    while (true) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  // The byte comes only after both locks are taken. If the child exits early, the read returns 0
  // instead of blocking, as the parent closed its own write end.
  const bool held = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  Answer refused = begin();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Checked only after the child is killed and reaped: a failed ASSERT leaves the test at once and
  // would otherwise leave the child paused.
  ASSERT_TRUE(held) << "the other process could not lock both slots";
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, incomplete());
  begun();
  begun();
}

// The scan ends 299 + 299 + 300 = 898 s after its begin, well short of the 1800 s age limit, so
// only idling can end it. Exactly 300 s already counts as expired.
TEST_F(ScanLifecycle, IdleScanEndsAfterThreeHundredSeconds) {
  BegunScan scan = begun();
  clock_->advance(299s);
  ASSERT_TRUE(page(scan.scan_id, scan.cursor).ok) << "a read renews the scan";
  clock_->advance(299s);
  ASSERT_TRUE(page(scan.scan_id, scan.cursor).ok);
  clock_->advance(300s);
  EXPECT_EQ(page(scan.scan_id, scan.cursor).value, ended());
  // This puts the clock 102 s before the begin, where comparing times alone would find the scan
  // live again.
  clock_->advance(-1000s);
  EXPECT_EQ(page(scan.scan_id, scan.cursor).value, ended()) << "the expired scan is gone";
  begun();
  begun();
}

TEST_F(ScanLifecycle, ScanEndsEighteenHundredSecondsAfterItsBeginEvenWhenRead) {
  BegunScan scan = begun();
  // Eight steps of 224 s make 1792 s, each below the idle limit of 300 s, so only the age limit
  // can end the scan.
  for (int i = 0; i < 8; ++i) {
    clock_->advance(224s);
    ASSERT_TRUE(page(scan.scan_id, scan.cursor).ok) << i;
  }
  clock_->advance(8s);  // 1800 s in all
  EXPECT_EQ(page(scan.scan_id, scan.cursor).value, ended());
}

TEST_F(ScanLifecycle, ABeginSweepsExpiredScansAndFreesTheirSlots) {
  BegunScan a = begun();
  BegunScan b = begun();
  clock_->advance(300s);
  BegunScan c = begun();
  BegunScan d = begun();
  EXPECT_EQ(page(a.scan_id, a.cursor).value, ended());
  EXPECT_EQ(page(b.scan_id, b.cursor).value, ended());
  EXPECT_TRUE(page(c.scan_id, c.cursor).ok);
  EXPECT_TRUE(page(d.scan_id, d.cursor).ok);
}

// Read 2 still returns the old time, and the build sees the 1800 s at its next read. The read
// count runs on, so the jump does not recur in the later begins.
TEST_F(ScanLifecycle, ABuildThatOutlivesTheMaximumAgeEnds) {
  // Read 1 is the begin's start; the clock jumps while the folder is listed.
  clock_->on_read(2, [this] { clock_->advance(1800s); });
  Answer answer = begin();
  EXPECT_EQ(answer.value, ended());
  begun();
  begun();
}

TEST_F(ScanLifecycle, PageReadsCheckTheFolderAndTheScanStorage) {
  namespace stdfs = std::filesystem;
  stdfs::create_directory(at("sub"));
  write_sidecar("sub/a.jpg.json", "{}");
  BegunScan scan = begun(at("sub"));
  ASSERT_TRUE(page(scan.scan_id, scan.cursor).ok);
  // Another folder in its place: the snapshot belongs to the old one.
  stdfs::rename(at("sub"), at("sub-old"));
  // The old folder still exists as sub-old, so the new one cannot reuse its inode: same path,
  // different identity.
  stdfs::create_directory(at("sub"));
  EXPECT_EQ(page(scan.scan_id, scan.cursor).value, error("DIRECTORY_NOT_ALLOWED", "收據資料夾授權已變更，原始資料已保留"));
  stdfs::remove(at("sub"));
  stdfs::rename(at("sub-old"), at("sub"));
  ASSERT_TRUE(page(scan.scan_id, scan.cursor).ok) << "the same folder back in place";

  // The scans folder moved away: nothing is served any more.
  const std::string scans_folder = app_.app().states().receipt_metadata_scans->scans_directory();
  stdfs::rename(scans_folder, scans_folder + "-moved");
  EXPECT_EQ(page(scan.scan_id, scan.cursor).value, incomplete());
  // Only one scan is live, so a slot is free: this error, which full slots give too, comes from
  // the moved folder.
  EXPECT_EQ(begin().value, incomplete());
}

}  // namespace
}  // namespace kestrova::receipts
