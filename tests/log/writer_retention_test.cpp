// Retention over the log folder: age in UTC days, the total size budget, and orphaned
// meta and lock files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "log/log_retention.h"
#include "writer_support.h"

namespace kestrova::log {
namespace {

using namespace test;
using testing::TempDir;

constexpr std::uint64_t kMiB = 1024 * 1024;
// The three ids sort kA, kB, kC by name. The budget test leans on that, since all its parts carry
// the same modified time.
const std::string kA = "1700000000000-0000000001-aaaaaaaaaaaaaaaa";
const std::string kB = "1700000000001-0000000002-bbbbbbbbbbbbbbbb";
const std::string kC = "1700000000002-0000000003-cccccccccccccccc";

class RetentionTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Declared after dir because members are built in declaration order and this one opens dir's
  // path.
  UniqueFd fd = open_dir(dir.path());
  const std::uint64_t now = kSomeDayMs;
  // Midnight UTC of the test day: 1797145509042 - 25509042 = 1797120000000.
  const std::uint64_t today_start = kSomeDayMs - kSomeDayMs % kDayMs;

  // Without a current part, no file is exempt from removal as the one in use.
  kestrova::fs::IoStatus run(std::optional<std::string> current = std::nullopt) {
    return enforce_log_retention(fd.get(), now, LogLimits{}, current);
  }
  void part(const std::string& session, std::uint64_t number, std::uint64_t modified_ms, std::uint64_t size = 10) {
    auto path = dir / part_file_name(session, number);
    // The size is set before the time, because creating and resizing the file would otherwise
    // overwrite the modified time with the present.
    make_sparse(path, size);
    set_modified(path, modified_ms);
  }
  // Looks at the entry itself and not at a link's target, so a dangling link still counts as
  // existing.
  bool exists(const std::string& name) { return fs::exists(fs::symlink_status(dir / name)); }
};

// Today and the 29 UTC days before it are kept, whatever the hour of the run. Parts 0 and 1 of kA
// lie one millisecond apart on either side of that edge.
TEST_F(RetentionTest, PartsOlderThanThirtyUtcDaysGo) {
  part(kA, 0, today_start - 30 * kDayMs + kDayMs - 1);  // last millisecond of day today-30
  part(kA, 1, today_start - 29 * kDayMs);                // first millisecond of day today-29
  part(kA, 2, 0);
  part(kB, 0, today_start - 400 * kDayMs);  // the current part, however old
  testing::write_file(dir / "notes.txt", "");
  set_modified(dir / "notes.txt", 0);

  ASSERT_TRUE(run(part_file_name(kB, 0)));
  EXPECT_FALSE(exists(part_file_name(kA, 0)));
  EXPECT_TRUE(exists(part_file_name(kA, 1)));
  EXPECT_FALSE(exists(part_file_name(kA, 2)));
  EXPECT_TRUE(exists(part_file_name(kB, 0)));
  EXPECT_TRUE(exists("notes.txt"));
}

// Age alone does not condemn an entry: it must also be a regular file. set_modified does not
// follow links, so the link itself is dated 1970 and not its target.
TEST_F(RetentionTest, OldFoldersAndLinksWithPartNamesAreLeftAlone) {
  fs::create_directory(dir / part_file_name(kA, 0));
  set_modified(dir / part_file_name(kA, 0), 0);
  TempDir target;
  testing::write_file(target / "x", "");
  fs::create_symlink(target / "x", dir / part_file_name(kA, 1));
  set_modified(dir / part_file_name(kA, 1), 0);

  ASSERT_TRUE(run());
  EXPECT_TRUE(exists(part_file_name(kA, 0)));
  EXPECT_TRUE(exists(part_file_name(kA, 1)));
  EXPECT_TRUE(fs::exists(target / "x"));
}

TEST_F(RetentionTest, OverTheBudgetTheOldestPartsGoFirstUntilTheRestFits) {
  // Budget = 128 MiB - 10 MiB - meta files - 1 KiB; the current part is not counted.
  const std::string meta_text(200, 'm');
  // Everything but the current part adds up to the budget plus 20 MiB plus `over`. Dropping parts
  // 0 and 1 of kA frees exactly 20 MiB, so kB just fits at 0 and has to go at 1.
  const struct {
    std::uint64_t over;
    std::vector<std::string> kept;
  } cases[] = {
      {0, {part_file_name(kB, 0), part_file_name(kC, 0)}},
      {1, {part_file_name(kC, 0)}},
  };
  for (const auto& c : cases) {
    for (const auto& name : part_names(dir.path())) fs::remove(dir / name);
    // Written afresh for each case, because a run also deletes the meta file of a session that has
    // lost its parts.
    testing::write_file(dir / meta_file_name(kA), meta_text);
    testing::write_file(dir / meta_file_name(kB), meta_text);
    // Both meta files are charged, 2 * 200 = 400 bytes, even though kA's becomes an orphan in the
    // same run.
    const std::uint64_t budget = 134217728 - 10485760 - 2 * meta_text.size() - 1024;
    ASSERT_EQ(budget + 400, 123730944u);
    // Created in an order that differs from the name order, so removal by name cannot come from
    // the order of creation.
    part(kB, 0, now, budget + c.over);
    part(kA, 1, now, 10 * kMiB);
    part(kA, 0, now, 10 * kMiB);
    part(kC, 0, now, 100 * kMiB);

    ASSERT_TRUE(run(part_file_name(kC, 0)));
    EXPECT_EQ(part_names(dir.path()), c.kept) << "over by " << c.over;
  }
}

TEST_F(RetentionTest, OrphanedMetaAndLockFilesGoUnlessTheSessionHasPartsOrRuns) {
  const std::string with_part = "1700000000000-0000000001-0000000000000001";
  const std::string running = "1700000000000-0000000001-0000000000000002";
  const std::string orphan = "1700000000000-0000000001-0000000000000003";
  // Upper-case hex digits and a short id still count as a session id. One 'g' rules an id out, and
  // so does a length of 96, one above the longest accepted.
  const std::string upper = "ABCDEF-0123";
  const std::string not_hex = "1700000000000-0000000001-000000000000000g";
  const std::string longest(95, 'a');
  const std::string too_long(96, 'a');
  for (const auto& id : {with_part, running, orphan, upper, not_hex, longest, too_long}) {
    testing::write_file(dir / meta_file_name(id), "{}");
    testing::write_file(dir / lock_file_name(id), "");
  }
  part(with_part, 3, now);
  // Retention runs in this same process, so the lock must belong to this open descriptor to be
  // seen as held. It has to stay open until the run is over.
  int holder = ::open((dir / lock_file_name(running)).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(take_exclusive_lock(holder));
  // "abc" and "abd" would pass as ids, so only being a folder or a link saves these two. The link
  // dangles after the run, as its target is an orphan's meta file.
  fs::create_directory(dir / "session-abc.meta.json");
  fs::create_symlink(dir / meta_file_name(orphan), dir / "session-abd.active.lock");
  testing::write_file(dir / "session-.meta.json", "");

  ASSERT_TRUE(run());
  ::close(holder);

  const std::vector<std::string> expected_gone = {orphan, upper, longest};
  const std::vector<std::string> expected_kept = {with_part, running, not_hex, too_long};
  for (const auto& id : expected_gone) {
    EXPECT_FALSE(exists(meta_file_name(id))) << id;
    EXPECT_FALSE(exists(lock_file_name(id))) << id;
  }
  for (const auto& id : expected_kept) {
    EXPECT_TRUE(exists(meta_file_name(id))) << id;
    EXPECT_TRUE(exists(lock_file_name(id))) << id;
  }
  EXPECT_TRUE(exists("session-abc.meta.json"));
  EXPECT_TRUE(exists("session-abd.active.lock"));
  EXPECT_TRUE(exists("session-.meta.json"));
}

// Orphans are judged after old parts are deleted. In the reverse order the meta and lock files
// would survive until the next run.
TEST_F(RetentionTest, ASessionWhosePartsAgedOutLosesItsMetaAndLockInTheSameRun) {
  part(kA, 0, 0);
  testing::write_file(dir / meta_file_name(kA), "{}");
  testing::write_file(dir / lock_file_name(kA), "");
  ASSERT_TRUE(run());
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST_F(RetentionTest, MetaSizesCountWhateverTheirKind) {
  testing::write_file(dir / meta_file_name(kA), std::string(300, 'x'));
  // Lacks the "session-" prefix, so its 1000 bytes must stay out of the sum.
  testing::write_file(dir / "other.meta.json", std::string(1000, 'x'));
  fs::create_directory(dir / "session-dir.meta.json");
  auto listing = list_log_folder(fd.get());
  ASSERT_TRUE(listing);
  std::uint64_t dir_size = 0;
  for (const auto& e : *listing) {
    if (e.name == "session-dir.meta.json") dir_size = e.size;
  }
  // With a size of 0 the sum below would match even if folders were not counted.
  ASSERT_GT(dir_size, 0u);
  EXPECT_EQ(sum_session_meta_files(*listing), 300 + dir_size);
}

}  // namespace
}  // namespace kestrova::log
