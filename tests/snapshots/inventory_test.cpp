/*
 * Checks how the snapshot store takes stock of its folder and how it proves that a snapshot name
 * is gone. The tests put real files, links, folders, pipes and locks into the store root and
 * compare the inventory's counters with them. An entry lands in one group, such as snapshot,
 * unrecognised, unsafe or unreadable, and the inventory is complete when it met no doubtful entry
 * and did not stop at its limit. Partial copies are examined but cast no doubt. The last tests fix
 * the limit at its exact edge, including the cap that a caller cannot raise.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fs/ofd_lock.h"
#include "fs/unique_fd.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/snapshot_name.h"
#include "store_fixture.h"

namespace kestrova::snapshots {
namespace {

namespace stdfs = std::filesystem;
using testing::snapshot_name;
using testing::StoreTest;

class InventoryTest : public StoreTest {
 protected:
  // Empty files named "entry-<i>", made without the stream library for speed.
  void fill(int count) {
    for (int i = 0; i < count; ++i) {
      std::string path = at("entry-" + std::to_string(i));
      // O_EXCL makes a second fill() in the same folder fail, since the numbering starts again at
      // entry-0.
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0) << path;
      ::close(fd);
    }
  }
};

// Ten entries go in: 2 snapshots, 2 unrecognised, 5 unsafe and 1 unreadable.
TEST_F(InventoryTest, ListsOnlyWellFormedSingleLinkFilesAndCountsEverythingElse) {
  // Put before "a" so that the order checked below cannot be the order of creation.
  put(snapshot_name("b", 2), "12345");
  put(snapshot_name("a", 9), "123");
  put("notes.txt");
  // Has the shape of a snapshot name, but its hex part is too short, so it counts as unrecognised.
  put("snapshot-r-7-ABCDEF.jpg");
  stdfs::create_directory(at(snapshot_name("folder", 1)));
  stdfs::create_symlink(at(snapshot_name("a", 9)), at(snapshot_name("symlink", 1)));
  // Both names of a hard-linked file are unsafe, because the link count is 2 whichever name is
  // opened.
  put(snapshot_name("linked", 1));
  stdfs::create_hard_link(at(snapshot_name("linked", 1)), at(snapshot_name("linked", 2)));
  ASSERT_EQ(::mkfifo(at(snapshot_name("fifo", 1)).c_str(), 0600), 0);
  const std::string busy = put(snapshot_name("busy", 1), "locked");
  // An exclusive lock needs a descriptor open for writing. It stays held during the inventory,
  // which therefore cannot get its shared lock on this file.
  fs::UniqueFd release(::open(busy.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(fs::OfdLock::try_lock_exclusive(release.get()), true);

  auto inventory = store->list_processing_images(kInventoryLimit);
  ASSERT_TRUE(inventory) << inventory.error().message;
  EXPECT_EQ(inventory->entriesExamined, 10u);
  ASSERT_EQ(inventory->snapshots.size(), 2u);
  EXPECT_EQ(inventory->snapshotCount, 2u);
  EXPECT_EQ(inventory->snapshots[0], (ManagedSnapshot{at(snapshot_name("a", 9)), "a", 9, 3}));
  EXPECT_EQ(inventory->snapshots[1], (ManagedSnapshot{at(snapshot_name("b", 2)), "b", 2, 5}));
  // 3 + 5 bytes; the 6 bytes of the locked file are left out.
  EXPECT_EQ(inventory->totalBytes, 8u);
  EXPECT_EQ(inventory->unrecognizedEntries, 2u);
  EXPECT_EQ(inventory->unsafeEntries, 5u) << "folder, symlink, both hard-link names and the FIFO";
  EXPECT_EQ(inventory->unreadableEntries, 1u) << "the file under a release lock";
  EXPECT_FALSE(inventory->limitReached);
  EXPECT_FALSE(inventory->changed);
  EXPECT_FALSE(inventory->complete);

  // The inventory took each shared lock only while it measured the entry.
  release.reset();
  auto release_again = fs::UniqueFd(::open(at(snapshot_name("a", 9)).c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_EQ(fs::OfdLock::try_lock_exclusive(release_again.get()), true);
}

// A partial copy (being filled, or left by a killed creation) is neither a snapshot nor a doubt;
// a partial name that does not end in a snapshot name is an unrecognised entry.
TEST_F(InventoryTest, PartialCopiesAreNeitherSnapshotsNorDoubts) {
  put(snapshot_name("r", 1), "whole");
  // Its 3 bytes do not enter totalBytes, which stays at the 5 of "whole", though the entry is
  // counted as examined.
  put(partial_snapshot_name(snapshot_name("r", 2)), "tor");
  auto inventory = store->list_processing_images(kInventoryLimit);
  ASSERT_TRUE(inventory);
  EXPECT_EQ(inventory->entriesExamined, 2u);
  ASSERT_EQ(inventory->snapshots.size(), 1u);
  EXPECT_EQ(inventory->snapshots[0].path, at(snapshot_name("r", 1)));
  EXPECT_EQ(inventory->totalBytes, 5u);
  EXPECT_TRUE(inventory->complete);

  // The prefix alone does not excuse an entry: what follows it must be a snapshot name, or the
  // inventory is no longer complete.
  put(std::string(kPartialPrefix) + "notes.txt");
  inventory = store->list_processing_images(kInventoryLimit);
  ASSERT_TRUE(inventory);
  EXPECT_EQ(inventory->unrecognizedEntries, 1u);
  EXPECT_FALSE(inventory->complete);
}

// The absence proof of the register's retirement: the partial copy is removed, and only a name
// with no entry at all is gone.
TEST_F(InventoryTest, ClearIfAbsentRemovesThePartialCopyAndProvesOnlyANameWithNoEntry) {
  const std::string name = snapshot_name("r", 1);
  // An absent partial copy is no failure, so the call can be repeated.
  EXPECT_TRUE(store->clear_if_absent(name)) << "nothing there";

  put(partial_snapshot_name(name), "torn");
  EXPECT_TRUE(store->clear_if_absent(name));
  EXPECT_FALSE(stdfs::exists(at(partial_snapshot_name(name))));

  put(name, "whole");
  // With both present the answer is false, yet the partial copy is still removed.
  put(partial_snapshot_name(name), "torn");
  EXPECT_FALSE(store->clear_if_absent(name)) << "the snapshot is still there";
  EXPECT_FALSE(stdfs::exists(at(partial_snapshot_name(name))));
  EXPECT_TRUE(stdfs::exists(at(name)));

  const std::string folder = snapshot_name("r", 2);
  stdfs::create_directory(at(folder));
  EXPECT_FALSE(store->clear_if_absent(folder)) << "any entry under the name";
  // A check that followed links would find nothing at the missing target and wrongly report the
  // name as absent.
  stdfs::create_symlink("/nowhere", at(snapshot_name("r", 3)));
  EXPECT_FALSE(store->clear_if_absent(snapshot_name("r", 3))) << "a dangling link is an entry too";
  EXPECT_FALSE(store->clear_if_absent("notes.txt")) << "not a snapshot name";
}

TEST_F(InventoryTest, AFolderOfSnapshotsAloneIsComplete) {
  auto empty = store->list_processing_images(kInventoryLimit);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->complete);
  EXPECT_EQ(empty->entriesExamined, 0u);

  put(snapshot_name("r", 1), "ab");
  // An empty file is still a snapshot: it adds to the count and 0 to the bytes.
  put(snapshot_name("r", 2), "");
  auto inventory = store->list_processing_images(kInventoryLimit);
  ASSERT_TRUE(inventory);
  EXPECT_TRUE(inventory->complete);
  EXPECT_EQ(inventory->snapshotCount, 2u);
  EXPECT_EQ(inventory->totalBytes, 2u);
  EXPECT_EQ(store->active_leases(), 0u) << "the inventory holds no lease";
}

TEST_F(InventoryTest, TheLimitIsReachedOnlyByAnEntryBeyondIt) {
  fill(3);
  // Three entries under a limit of 3 are a full listing, so reaching the number is not reaching
  // the limit.
  auto at_limit = store->list_processing_images(3);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->entriesExamined, 3u);
  EXPECT_FALSE(at_limit->limitReached);

  // Now four entries meet a limit of 3. The order in which the folder is read does not matter,
  // since whichever three come first leave one over.
  put(snapshot_name("r", 1));
  auto beyond = store->list_processing_images(3);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->entriesExamined, 3u);
  EXPECT_TRUE(beyond->limitReached);
  EXPECT_FALSE(beyond->complete);
}

TEST_F(InventoryTest, NoCallerCanRaiseTheLimitAboveTenThousand) {
  fill(10000);
  // Asks for a million, but the cap of 10,000 applies. Exactly 10,000 entries still fit, so
  // limitReached stays false.
  auto full = store->list_processing_images(1'000'000);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->entriesExamined, 10000u);
  EXPECT_FALSE(full->limitReached);
  EXPECT_EQ(full->unrecognizedEntries, 10000u);

  // The 10,001st entry is what trips the cap; it is left unexamined.
  put(snapshot_name("r", 1));
  auto over = store->list_processing_images(1'000'000);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->entriesExamined, 10000u);
  EXPECT_TRUE(over->limitReached);
}

}  // namespace
}  // namespace kestrova::snapshots
