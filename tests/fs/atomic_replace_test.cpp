// Atomic replacement on real folders: outcomes, crashes at every step, a full disk, a
// denied folder, and readers that must never see a partial file.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fs/atomic_replace.h"
#include "fs/error_mapping.h"
#include "fs/fs_test_helpers.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "support/temp_dir.h"

namespace kestrova::fs {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::read_file;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;

// Keeps a descriptor of the temporary folder open for the tests. Replacement works on this
// descriptor plus a plain file name, while the checks go through tmp by path, so both must mean
// the same folder.
class AtomicReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_directory_nofollow(*canonical_path(tmp.path().string()));
    ASSERT_TRUE(opened);
    dir = std::move(*opened);
  }
  TempDir tmp;
  UniqueFd dir;
};

TEST_F(AtomicReplace, PublishingWithAndWithoutReplacing) {
  struct Case {
    const char* label;
    bool existing;
    bool replace;
    ReplaceOutcome outcome;
    std::string content_after;
  };
  // Only an existing target combined with replace set to false fails, and then the old content
  // must stay. The other three combinations commit.
  const std::vector<Case> cases = {
      {"new target, no replace", false, false, ReplaceOutcome::Committed, "new"},
      {"new target, replace", false, true, ReplaceOutcome::Committed, "new"},
      {"existing target, no replace", true, false, ReplaceOutcome::Failed, "old"},
      {"existing target, replace", true, true, ReplaceOutcome::Committed, "new"},
  };
  for (const auto& c : cases) {
    // Each case sets up its own starting state, since the one before may have left a target
    // behind.
    stdfs::remove(tmp / "target.json");
    if (c.existing) write_file(tmp / "target.json", "old");
    ReplaceResult result = replace_file_in_dir(dir.get(), "target.json", "new", c.replace);
    EXPECT_EQ(result.outcome, c.outcome) << c.label;
    EXPECT_EQ(read_file(tmp / "target.json"), c.content_after) << c.label;
    EXPECT_EQ(testing::count_temp_names(tmp.path()), 0) << c.label;
    if (c.outcome == ReplaceOutcome::Failed) {
      ASSERT_TRUE(result.error) << c.label;
      EXPECT_EQ(result.error->kind, IoErrorKind::AlreadyExists) << c.label;
    } else {
      EXPECT_FALSE(result.error) << c.label;
      // A count of 1 shows that the published file has no second name, such as a leftover
      // temporary one.
      EXPECT_EQ(stdfs::hard_link_count(tmp / "target.json"), 1u) << c.label;
    }
  }
}

TEST_F(AtomicReplace, TargetMustBeOnePlainName) {
  stdfs::create_directories(tmp / "sub");
  // The explicit length 3 keeps the NUL inside the last name; without it the string would end
  // after the a and be a valid target.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "sub/x", "/abs", std::string("a\0b", 3)}) {
    ReplaceResult result = replace_file_in_dir(dir.get(), name, "x", true);
    EXPECT_EQ(result.outcome, ReplaceOutcome::Failed) << name;
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, IoErrorKind::InvalidInput) << name;
  }
  // A name such as sub/x must not have been followed into the subfolder before it was refused.
  EXPECT_TRUE(stdfs::is_empty(tmp / "sub"));
  EXPECT_EQ(testing::count_temp_names(tmp.path()), 0);
}

// Publishing acts on the directory entry, so the link itself gives way to a regular file and the
// file it pointed to keeps its content.
TEST_F(AtomicReplace, ReplacingALinkReplacesTheNameNotTheLinkTarget) {
  write_file(tmp / "elsewhere.txt", "untouched");
  stdfs::create_symlink(tmp / "elsewhere.txt", tmp / "target.json");
  ReplaceResult result = replace_file_in_dir(dir.get(), "target.json", "new", true);
  EXPECT_EQ(result.outcome, ReplaceOutcome::Committed);
  EXPECT_EQ(read_file(tmp / "elsewhere.txt"), "untouched");
  EXPECT_FALSE(stdfs::is_symlink(tmp / "target.json"));
  EXPECT_EQ(read_file(tmp / "target.json"), "new");
}

// A process killed after each step: before publishing, the old content stands; from the
// publishing step on, the new content does. Never anything in between.
TEST_F(AtomicReplace, ACrashAtAnyStepLeavesOldOrNewContent) {
  struct Case {
    ReplaceStep step;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {ReplaceStep::TempCreated, "old content"}, {ReplaceStep::Written, "old content"},
      {ReplaceStep::Flushed, "old content"},     {ReplaceStep::Published, "new content, longer"},
      {ReplaceStep::Confirmed, "new content, longer"},
  };
  for (const auto& c : cases) {
    write_file(tmp / "target.json", "old content");
    // The kill has to happen in a child, as SIGKILL ends the whole process and runs no
    // destructors. If the chosen step were never reported, the child would return 0 and the check
    // for exited below would fail.
    auto outcome = testing::run_in_child([&] {
      replace_file_in_dir(dir.get(), "target.json", "new content, longer", true, [&](ReplaceStep step) {
        if (step == c.step) ::kill(::getpid(), SIGKILL);
      });
      return 0;
    });
    EXPECT_FALSE(outcome.exited) << static_cast<int>(c.step);
    EXPECT_EQ(outcome.signal, SIGKILL);
    EXPECT_EQ(read_file(tmp / "target.json"), c.expected) << static_cast<int>(c.step);
    for (const auto& entry : stdfs::directory_iterator(tmp.path())) {
      // A child killed before publishing had no chance to remove its temporary file, so the test
      // clears it before the next case.
      if (entry.path().filename().string().rfind(".tmp-", 0) == 0) stdfs::remove(entry.path());
    }
  }
}

TEST_F(AtomicReplace, ATargetSwappedAfterPublishingIsNotConfirmed) {
  write_file(tmp / "target.json", "old");
  write_file(tmp / "intruder", "intruder");
  ReplaceResult result = replace_file_in_dir(dir.get(), "target.json", "new", true, [&](ReplaceStep step) {
    // Puts a different file under the target name between publishing and the confirming check. The
    // new content had been published by then, so the outcome is neither Failed nor Committed.
    if (step == ReplaceStep::Published) stdfs::rename(tmp / "intruder", tmp / "target.json");
  });
  EXPECT_EQ(result.outcome, ReplaceOutcome::PublishedUnconfirmed);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(testing::count_temp_names(tmp.path()), 0);
}

TEST_F(AtomicReplace, ReadersSeeOnlyWholeVersions) {
  const std::string a(64 * 1024, 'a');
  const std::string b(64 * 1024, 'b');
  write_file(tmp / "target.json", a);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string seen = read_file(tmp / "target.json");
      // Both versions have the same length and one repeated letter each, so a short read or a mix
      // of letters matches neither. The thread counts such reads and the test judges the count
      // after the join.
      if (seen != a && seen != b) ++torn;
    }
  });
  for (int i = 0; i < 40; ++i) {
    // The target starts as a, and i = 0 writes b, so every round changes the content instead of
    // rewriting the same bytes.
    ASSERT_EQ(replace_file_in_dir(dir.get(), "target.json", i % 2 ? a : b, true).outcome, ReplaceOutcome::Committed);
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(AtomicReplace, EachTemporaryFileGetsItsOwnName) {
  auto first = create_temp_file(dir.get());
  ASSERT_TRUE(first);
  auto second = create_temp_file(dir.get());
  ASSERT_TRUE(second);
  // Both guards are still alive, so both names exist at once and the count below is 2.
  EXPECT_NE(first->name(), second->name());
  EXPECT_EQ(testing::count_temp_names(tmp.path()), 2);
}

TEST_F(AtomicReplace, ADroppedGuardRemovesItsName) {
  {
    auto temp = create_temp_file(dir.get());
    ASSERT_TRUE(temp);
    EXPECT_EQ(testing::count_temp_names(tmp.path()), 1);
  }
  // The block above has ended without publishing, and the guard's destructor took the name away.
  EXPECT_EQ(testing::count_temp_names(tmp.path()), 0);
}

TEST_F(AtomicReplace, DeniedFolderFailsWithTargetUnchanged) {
  if (!testing::running_as_root()) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  write_file(tmp / "target.json", "old");
  // Gives mode 0705: other users may list and enter the folder but not create or rename anything
  // in it.
  stdfs::permissions(tmp.path(), stdfs::perms::owner_all | stdfs::perms::others_read | stdfs::perms::others_exec);
  auto outcome = testing::run_in_child([&] {
    if (!testing::become_unprivileged()) return 10;
    // dir was opened by root, but creating a file through it is checked against the child's
    // current user, so the open descriptor does not get round the folder mode.
    ReplaceResult result = replace_file_in_dir(dir.get(), "target.json", "new", true);
    // The child reports through its exit code: 10 means it could not change user, 11 a wrong
    // outcome, 12 a wrong mapped error and 0 success.
    if (result.outcome != ReplaceOutcome::Failed || !result.error) return 11;
    CommandError mapped = map_io_error(*result.error);
    return mapped == CommandError("PHOTO_WRITE_FAILED", "寫入照片遭系統拒絕") ? 0 : 12;
  });
  ASSERT_TRUE(outcome.exited);
  if (outcome.code == 10) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(read_file(tmp / "target.json"), "old");
}

// A 64 KiB tmpfs: a write that does not fit fails as disk full before anything is published.
class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    auto opened = open_directory_nofollow(*canonical_path(mount_point.string()));
    ASSERT_TRUE(opened);
    dir = std::move(*opened);
  }
  // Declaration order matters: mount_point is built from tmp and disk from mount_point.
  // Destruction runs backwards, so dir is closed first; an open descriptor would keep the mount
  // busy.
  TempDir tmp;
  stdfs::path mount_point = tmp.path() / "small";
  testing::SmallTmpfs disk{mount_point};
  UniqueFd dir;
};

TEST_F(SmallDisk, FullDiskIsDiskFullAndTheTargetStays) {
  write_file(mount_point / "target.json", "old");
  // 256 KiB is four times the size of the disk, so the write runs out of space while the data is
  // still going to the temporary file.
  ReplaceResult result = replace_file_in_dir(dir.get(), "target.json", std::string(256 * 1024, 'x'), true);
  EXPECT_EQ(result.outcome, ReplaceOutcome::Failed);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(map_io_error(*result.error), CommandError("DISK_FULL", "磁碟空間不足，寫入失敗"));
  EXPECT_EQ(read_file(mount_point / "target.json"), "old");
  EXPECT_EQ(testing::count_temp_names(mount_point), 0);
}

}  // namespace
}  // namespace kestrova::fs
