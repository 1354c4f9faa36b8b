/*
 * Exercises the snapshot store: making its root, checking paths, and handing out leases that keep
 * a snapshot from being released. A lease holds a shared lock on the file and raises a counter,
 * while a release is played by a separate descriptor that tries for the exclusive lock, in this
 * process or in a child. Path checks come before a lease, and the two entry points differ in
 * strictness: one takes a path that resolves to the root, the other wants the root as written and
 * a name that fits the receipt version. The store also remembers which folder its root is, so its
 * operations fail once the path leads to another one.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fs/metadata.h"
#include "fs/ofd_lock.h"
#include "fs/unique_fd.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/snapshot_name.h"
#include "store_fixture.h"

namespace kestrova::snapshots {
namespace {

namespace stdfs = std::filesystem;
using testing::kHex;
using testing::snapshot_name;
using testing::StoreTest;

// Covers a changed root as well as a snapshot that is missing or not a plain single-link file.
const CommandError kStoreUnusable("STORAGE_UNAVAILABLE", "處理影像儲存位置無法安全使用");
const CommandError kPathInvalid("INVALID_ARGUMENT", "處理影像路徑無效");
// Kept apart from kStoreUnusable because it means a lock conflict, which passes once the other
// holder lets go.
const CommandError kInUse("SNAPSHOT_IN_USE", "處理影像仍在使用中，請稍後重試");
const CommandError kTokenMismatch("INVALID_ARGUMENT", "辨識影像與收據版本不符");

// A descriptor of its own, open for writing, as a release holds it.
fs::UniqueFd open_for_release(const std::string& path) { return fs::UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC)); }

TEST_F(StoreTest, CreateMakesTheFolderChainAndKeepsItsCanonicalPath) {
  EXPECT_EQ(store->root(), base + "/data/receipt-work");
  EXPECT_TRUE(stdfs::is_directory(store->root()));
  EXPECT_EQ(store->active_leases(), 0u);
  EXPECT_TRUE(store->verify_root());

  // Reached through a link, the store still keeps the canonical path.
  stdfs::create_directory_symlink(base + "/data", base + "/alias");
  // The root is resolved when the store is made, so later comparisons do not depend on how the
  // caller spelled the folder.
  auto again = PhotoSnapshots::create(base + "/alias/receipt-work");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->root(), store->root());
}

TEST_F(StoreTest, CreateFailsWhereNoFolderCanBeMade) {
  // A regular file stands where a parent folder is needed, so no folder can be made below it.
  kestrova::testing::write_file(base + "/plain-file", "x");
  auto created = PhotoSnapshots::create(base + "/plain-file/receipt-work");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), kStoreUnusable);
}

TEST_F(StoreTest, ValidateSnapshotPathAcceptsOnlyNamesDirectlyInTheRoot) {
  stdfs::create_directory(at("sub"));
  stdfs::create_directory_symlink(store->root(), base + "/alias");
  const std::string good = snapshot_name("r", 7);
  struct Case {
    std::string path;
    std::optional<std::string> name;  // none: refused with `error`
    // Most refusals share this error, so a row names another one just where the root check answers
    // instead.
    CommandError error = kPathInvalid;
  };
  // A link to the root is accepted as parent, but "sub/../" is refused although it leads back to
  // the root, so dot-dot is judged by its spelling. The extension is matched in lower case, and a
  // relative path is refused even when its tail fits.
  const std::vector<Case> cases = {
      {at(good), good},
      // Only the prefix, the extension and the byte set are checked here.
      {at("snapshot-x.jpg"), "snapshot-x.jpg"},
      {at("snapshot-.png"), "snapshot-.png"},
      {base + "/alias/" + good, good},  // the parent is compared after canonicalisation
      {at("sub/" + good), std::nullopt},
      {at("sub/../" + good), std::nullopt},
      {at("snapshot-a b.jpg"), std::nullopt},
      {at("snapshot-r.JPG"), std::nullopt},
      {at("snapshot.jpg"), std::nullopt},
      {at("snapshot-\xc3\xa9.jpg"), std::nullopt},
      {"data/receipt-work/" + good, std::nullopt},
      {base + "/data/" + good, std::nullopt},
      {base + "/missing/" + good, std::nullopt},
      {store->root(), std::nullopt},
      {"/", std::nullopt, kStoreUnusable},
      {at(".."), std::nullopt, kStoreUnusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = store->validate_snapshot_path(c.path);
    if (c.name) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(*result, *c.name);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// The token check comes before the file is opened, so a name that does not fit gives
// kTokenMismatch whether or not such a file exists.
TEST_F(StoreTest, LeaseForTokenTakesOnlyTheProcessingImageOfThatReceiptVersion) {
  // Upper-case hex digits are accepted here, unlike an upper-case extension.
  const std::string upper_hex = "0123456789ABCDEF0123456789ABCDEF";
  put(snapshot_name("r-1", 7));
  put(snapshot_name("r-1", 7, upper_hex));
  put(snapshot_name("r-1", 8));
  stdfs::create_directory_symlink(store->root(), base + "/alias");
  // The id itself contains a hyphen, so the name cannot simply be split at its first one.
  const receipts::WorkToken token{"r-1", 7};
  struct Case {
    std::string path;
    std::optional<CommandError> error;  // none: leased
  };
  // The revision has to match as a whole: for revision 7, a name with 70 is refused even though it
  // begins with the same digit. A hex part of 31 digits and text after the extension are refused
  // too.
  const std::vector<Case> cases = {
      {at(snapshot_name("r-1", 7)), std::nullopt},
      {at(snapshot_name("r-1", 7, upper_hex)), std::nullopt},
      {at(format_snapshot_name(token, kHex, ".png")), kStoreUnusable},  // matches, but no such file
      {at(snapshot_name("r-1", 8)), kTokenMismatch},
      {at(snapshot_name("r", 7)), kTokenMismatch},
      {at(snapshot_name("r-1", 70)), kTokenMismatch},
      {at(snapshot_name("r-1", 7, kHex.substr(1))), kTokenMismatch},
      {at(snapshot_name("r-1", 7) + ".tmp"), kTokenMismatch},
      {at("snapshot-r-1-7-" + kHex + ".JPG"), kTokenMismatch},
      // The parent must be the root as written, not merely resolve to it.
      {base + "/alias/" + snapshot_name("r-1", 7), kTokenMismatch},
      {at("sub/" + snapshot_name("r-1", 7)), kTokenMismatch},
      {"/", kStoreUnusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The lease ends with this turn of the loop, which is why the counter is back at 0 after the
    // last row.
    auto lease = store->lease_for_token(c.path, token);
    if (!c.error) {
      ASSERT_TRUE(lease) << lease.error().message;
      EXPECT_TRUE(lease->holds_handle());
    } else {
      ASSERT_FALSE(lease);
      EXPECT_EQ(lease.error(), *c.error);
    }
  }
  EXPECT_EQ(store->active_leases(), 0u);
}

// Counts and locks have to move together: 2 while two leases live, 0 once they are gone, and no
// lock left behind.
TEST_F(StoreTest, SharedLeasesCoexistAndKeepAReleaseOut) {
  const std::string path = put(snapshot_name("r", 1));
  const std::string name = snapshot_name("r", 1);
  {
    auto first = store->acquire_lease(name);
    auto second = store->acquire_lease(name);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(store->active_leases(), 2u);

    // These locks belong to the open file description, so a second open in the same process
    // conflicts just as another process would.
    auto release = open_for_release(path);
    EXPECT_EQ(fs::OfdLock::try_lock_exclusive(release.get()), false) << "a lease keeps the exclusive lock out";
    // The new lease is taken before the assignment drops the old one, so the count goes from 2 to
    // 3 and back to 2.
    first = store->acquire_lease(name);  // replacing a lease releases the old one
    EXPECT_EQ(store->active_leases(), 2u);
  }
  EXPECT_EQ(store->active_leases(), 0u);

  auto release = open_for_release(path);
  ASSERT_EQ(fs::OfdLock::try_lock_exclusive(release.get()), true) << "dropped leases leave no lock behind";
  // The exclusive lock is still held, so the lease fails at once instead of waiting.
  auto refused = store->acquire_lease(name);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kInUse);
  EXPECT_EQ(store->active_leases(), 0u) << "a refused lease is not counted";
  EXPECT_FALSE(store->is_leasable_snapshot(path));

  ASSERT_TRUE(fs::OfdLock::unlock(release.get()));
  // The lease is a temporary and ends with this statement, so it does not disturb the count
  // checked below.
  EXPECT_TRUE(store->acquire_lease(name));
  EXPECT_TRUE(store->is_leasable_snapshot(path));
  EXPECT_EQ(store->active_leases(), 0u) << "the leasability test drops its lease at once";
}

TEST_F(StoreTest, LeasesAndReleaseLocksMeetAcrossProcesses) {
  const std::string path = put(snapshot_name("r", 1));
  const std::string name = snapshot_name("r", 1);
  {
    auto lease = store->acquire_lease(name);
    ASSERT_TRUE(lease);
    // Another process: its own shared lock coexists with the lease, an exclusive one does not.
    EXPECT_EQ(testing::run_in_child([&] {
                // Opened afresh in the child. A descriptor inherited over fork would share the
                // parent's lock instead of competing with it.
                auto fd = open_for_release(path);
                auto shared = fs::OfdLock::try_lock_shared(fd.get());
                auto exclusive = fs::OfdLock::try_lock_exclusive(open_for_release(path).get());
                // Bit 1 means the shared lock was not granted, bit 2 that the exclusive one was
                // not refused. If both are granted, the exit code is 0 | 2 = 2; a lock call that
                // fails outright counts against its bit too.
                return (shared && *shared ? 0 : 1) | (exclusive && !*exclusive ? 0 : 2);
              }),
              0);
  }
  ASSERT_EQ(store->active_leases(), 0u);

  // A release in progress in another process refuses new leases here.
  int to_parent[2];
  // The two pipes fix the order: the child reports that it holds the lock, then waits for a byte
  // before it exits. Without them the parent might ask for its lease before the lock is taken or
  // after it is gone.
  int to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  pid_t child = ::fork();
  // The child leaves through _exit, so it does not run the fixture's teardown or the exit handlers
  // it copied from the parent.
  if (child == 0) {
    auto fd = open_for_release(path);
    auto locked = fs::OfdLock::try_lock_exclusive(fd.get());
    char byte = locked && *locked ? 'y' : 'n';
    (void)::write(to_parent[1], &byte, 1);
    (void)::read(to_child[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(to_parent[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  // Only stored here and checked further down, after the child has been let go and reaped, so that
  // a refusal that fails to come does not leave it blocked in its read.
  auto refused = store->acquire_lease(name);
  (void)::write(to_child[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kInUse);
  EXPECT_TRUE(store->acquire_lease(name)) << "the child's exit ended its release lock";
}

TEST_F(StoreTest, OnlyRegularSingleLinkFilesCanBeLeased) {
  put(snapshot_name("linked", 1));
  // Either name leads to a file with two links, so the first name stops being leasable as well.
  stdfs::create_hard_link(at(snapshot_name("linked", 1)), at(snapshot_name("linked", 2)));
  // The link's target is a plain file inside the store, so the refusal comes from the link itself
  // and not from where it leads.
  put("target.jpg");
  stdfs::create_symlink(at("target.jpg"), at(snapshot_name("symlink", 1)));
  stdfs::create_directory(at(snapshot_name("folder", 1)));
  for (const std::string& name : {snapshot_name("linked", 1), snapshot_name("linked", 2), snapshot_name("symlink", 1),
                                  snapshot_name("folder", 1), snapshot_name("missing", 1)}) {
    SCOPED_TRACE(name);
    auto lease = store->acquire_lease(name);
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error(), kStoreUnusable);
    // The yes-or-no form has to agree with the lease for the same entry.
    EXPECT_FALSE(store->is_leasable_snapshot(at(name)));
  }
  EXPECT_EQ(store->active_leases(), 0u);
}

// The result carries two descriptors: the lease's own, which holds the lock, and a second one for
// reading.
TEST_F(StoreTest, LeasedSnapshotReadsThroughItsOwnHandleWhileTheLockHolds) {
  const std::string path = put(snapshot_name("r", 1), "jpeg bytes");
  auto leased = store->lease_snapshot(path);
  ASSERT_TRUE(leased) << leased.error().message;
  EXPECT_EQ(store->active_leases(), 1u);
  EXPECT_NE(leased->file.get(), leased->lease.fd());
  EXPECT_TRUE(::fcntl(leased->file.get(), F_GETFD) & FD_CLOEXEC);
  char buffer[32] = {};
  // pread with offset 0 does not depend on the descriptor's current position. A count of 10 for a
  // 32-byte buffer is the whole file.
  ASSERT_EQ(::pread(leased->file.get(), buffer, sizeof buffer, 0), 10);
  EXPECT_EQ(std::string(buffer, 10), "jpeg bytes");
  EXPECT_EQ(fs::OfdLock::try_lock_exclusive(open_for_release(path).get()), false);

  // A lease whose handle has gone cannot be opened; the counter follows the live leases only.
  auto lease = store->acquire_lease(snapshot_name("r", 1));
  ASSERT_TRUE(lease);
  // Moving the lease out leaves *lease without a handle. The move must not count again: `leased`
  // and `kept` make 2.
  SnapshotLease kept = std::move(*lease);
  auto empty = open_leased_snapshot(std::move(*lease));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), kStoreUnusable);
  EXPECT_EQ(store->active_leases(), 2u);
}

// The new folder has the same path and a file of the same name, so the identity of the folder is
// all that gives the swap away.
TEST_F(StoreTest, EveryOperationFailsOnceTheRootPathNamesAnotherFolder) {
  const std::string name = snapshot_name("r", 1);
  put(name);
  stdfs::rename(store->root(), base + "/data/old-work");
  stdfs::create_directory(store->root());
  kestrova::testing::write_file(at(name), "image");

  EXPECT_EQ(store->verify_root().error(), kStoreUnusable);
  EXPECT_EQ(store->validate_snapshot_path(at(name)).error(), kStoreUnusable);
  EXPECT_EQ(store->acquire_lease(name).error(), kStoreUnusable);
  EXPECT_EQ(store->lease_snapshot(at(name)).error(), kStoreUnusable);
  // The name fits the token, so the refusal can come from the root check alone.
  EXPECT_EQ(store->lease_for_token(at(name), {"r", 1}).error(), kStoreUnusable);
  EXPECT_EQ(store->list_processing_images(kInventoryLimit).error(), kStoreUnusable);
  EXPECT_EQ(store->active_leases(), 0u);
}

TEST_F(StoreTest, ContainsPathAlsoForPathsThatDoNotExistYet) {
  stdfs::create_directory_symlink(store->root(), base + "/alias");
  // Its path starts with the same text as the root's, so a plain prefix comparison would take it
  // for a folder inside.
  stdfs::create_directory(base + "/data/receipt-work2");
  struct Case {
    std::string path;
    bool inside;
  };
  // The parents need not exist: "a/b/c.jpg" counts as inside though neither folder was made.
  // Doubled slashes and "." are resolved first, while a relative path counts as outside.
  const std::vector<Case> cases = {
      {store->root(), true},
      {at("new.jpg"), true},
      {at("a/b/c.jpg"), true},
      {base + "/alias/new.jpg", true},
      {base + "/alias", true},
      {base + "/data//receipt-work/./x.jpg", true},
      {base + "/data/receipt-work2/x.jpg", false},
      {base + "/data/x.jpg", false},
      {base + "/data", false},
      {"/", false},
      {"data/receipt-work/x.jpg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(store->contains_path(c.path), c.inside);
  }
}

TEST(LeaseCounter, NeverWrapsInEitherDirection) {
  // One below the maximum: the first lease reaches it, the second is refused and leaves the
  // counter there. Wrapping to 0 would make live leases look like none.
  LeaseCounter counter{std::numeric_limits<std::uint32_t>::max() - 1};
  EXPECT_TRUE(try_count_lease(counter));
  EXPECT_FALSE(try_count_lease(counter));
  EXPECT_EQ(counter.load(), std::numeric_limits<std::uint32_t>::max());

  LeaseCounter empty{1};
  uncount_lease(empty);
  // The second call meets 0 and must stay there; a plain decrement would jump to the maximum.
  uncount_lease(empty);
  EXPECT_EQ(empty.load(), 0u);
}

TEST_F(StoreTest, EntryMetadataPassesOpenErrorsThrough) {
  const CommandError earlier("FILE_NOT_FOUND", "收據檔案不存在");
  // A code and message not used elsewhere in these tests, so a replaced error would show.
  auto passed = entry_metadata(std::unexpected(earlier));
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error(), earlier);

  put("a.json", "12345");
  auto measured = entry_metadata(fs::UniqueFd(::open(at("a.json").c_str(), O_RDONLY | O_CLOEXEC)));
  ASSERT_TRUE(measured);
  EXPECT_EQ(measured->size, 5u);
  EXPECT_EQ(measured->kind, fs::ObjectKind::Regular);

  auto closed = entry_metadata(fs::UniqueFd());  // a handle whose metadata cannot be read
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), CommandError("STORAGE_UNAVAILABLE", "收據檢查無法完成"));

  stdfs::create_directory(at("sub"));
  // The name is opened relative to the store's root handle, not through a full path.
  EXPECT_TRUE(open_directory_for_walk(store->root_handle(), "sub"));
  stdfs::create_directory_symlink(at("sub"), at("link"));
  // Leads to the same "sub" that was just opened, so a walk refuses links even when their target
  // is harmless and inside the root.
  EXPECT_FALSE(open_directory_for_walk(store->root_handle(), "link"));
}

}  // namespace
}  // namespace kestrova::snapshots
