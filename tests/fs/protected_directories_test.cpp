// The protected table on real folders: registration, walks, verification, and the
// poisoned state that stops everything once a check has failed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "fs/path_rules.h"
#include "fs/protected_directories.h"
#include "support/temp_dir.h"

namespace kestrova::fs {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;

class Protected : public ::testing::Test {
 protected:
  // Just the temporary root is resolved. The relative part is appended as text, so links in it
  // stay as written and names that do not exist yet are accepted.
  std::string at(const std::string& relative) const { return *canonical_path(tmp.path().string()) + "/" + relative; }
  // The table takes the path as written and its normalized form. Normalizing tolerates missing
  // parts, which lets a test register a folder before creating it.
  IoStatus protect(const std::string& relative) {
    std::string path = at(relative);
    auto normalized = normalize_path_allowing_missing(path);
    if (!normalized) return std::unexpected(normalized.error());
    return table.protect(path, *normalized);
  }
  // Links are followed on purpose of the alias test: the handle then refers to the target object,
  // whatever name led to it. A failed open is not reported here.
  UniqueFd open_file(const std::string& relative) {
    return UniqueFd(::open(at(relative).c_str(), O_RDONLY | O_CLOEXEC));
  }
  // After a failure the table must refuse everything for good.
  void expect_poisoned() {
    EXPECT_TRUE(table.poisoned());
    EXPECT_FALSE(table.lock_verified());
    EXPECT_FALSE(table.path_allowed("/nowhere/else", "/nowhere/else"));
    // The root directory is not itself protected, and a healthy table allows its handle. A refusal
    // therefore comes from the state of the table and not from the object asked about.
    auto root = open_directory_nofollow("/");
    ASSERT_TRUE(root);
    EXPECT_FALSE(table.contains_handle(root->get()));
    stdfs::create_directories(tmp / "later");
    EXPECT_FALSE(protect("later"));
  }

  TempDir tmp;
  ProtectedDirectories table;
};

TEST_F(Protected, ObjectsBelowAProtectedFolderAreRefusedWhateverTheirPath) {
  write_file(tmp / "app/sub/state.json", "{}");
  write_file(tmp / "outside/free.txt", "x");
  ASSERT_TRUE(protect("app"));

  // The file existed when protect walked the folder, so its identity was recorded and the handle
  // is refused without looking at the path that opened it.
  UniqueFd inside = open_file("app/sub/state.json");
  EXPECT_FALSE(table.contains_handle(inside.get()));
  // The same object reached through a link from outside is still refused.
  stdfs::create_directory_symlink(tmp / "app/sub", tmp / "outside/alias");
  UniqueFd via_link = open_file("outside/alias/state.json");
  EXPECT_FALSE(table.contains_handle(via_link.get()));
  UniqueFd free_file = open_file("outside/free.txt");
  EXPECT_TRUE(table.contains_handle(free_file.get()));
  EXPECT_FALSE(table.poisoned()) << "queries never poison";
}

TEST_F(Protected, PathAllowedChecksThePathAndItsCanonicalForm) {
  stdfs::create_directories(tmp / "app/deep");
  stdfs::create_directories(tmp / "user");
  stdfs::create_directory_symlink(tmp / "app", tmp / "user/sneaky");
  ASSERT_TRUE(protect("app"));
  struct Case {
    std::string path;
    bool allowed;
  };
  // Both forms must lie outside app. The text of user/sneaky/deep does, but its link resolves to
  // app/deep, so it is refused; application merely starts with the same letters, so whole path
  // components have to be compared.
  const std::vector<Case> cases = {
      {"app", false},          {"app/deep/x", false},      {"user", true},
      {"user/sneaky", false},  {"user/sneaky/deep", false}, {"application", true},
      {"APP/deep", true},  // the text differs and so does its canonical form (no such folder)
  };
  for (const auto& c : cases) {
    std::string path = at(c.path);
    auto normalized = normalize_path_allowing_missing(path);
    ASSERT_TRUE(normalized) << c.path;
    EXPECT_EQ(table.path_allowed(path, *normalized), c.allowed) << c.path;
  }
}

// Registering an absent folder leaves an entry bound to no object. Once the folder appears, that
// entry can no longer be verified, and even a query about the root directory is refused until the
// folder is registered again.
TEST_F(Protected, UnboundFolderIsToleratedOnlyWhileAbsent) {
  ASSERT_TRUE(protect("later"));
  EXPECT_TRUE(table.lock_verified());
  stdfs::create_directories(tmp / "later");
  auto root = open_directory_nofollow("/");
  EXPECT_FALSE(table.contains_handle(root->get()));
  EXPECT_FALSE(table.poisoned()) << "a query reports without poisoning";
  // Registering it again binds it, as the application does right after creating it.
  ASSERT_TRUE(protect("later"));
  EXPECT_TRUE(table.contains_handle(root->get()));
}

TEST_F(Protected, RegisteringAgainRewalksAndAddsNewObjects) {
  stdfs::create_directories(tmp / "app");
  ASSERT_TRUE(protect("app"));
  write_file(tmp / "app/new.json", "{}");
  UniqueFd fresh = open_file("app/new.json");
  // A walk records what is there at that moment, so a file added later counts as unprotected by
  // identity until the folder is registered again.
  EXPECT_TRUE(table.contains_handle(fresh.get()));
  ASSERT_TRUE(protect("app"));
  EXPECT_FALSE(table.contains_handle(fresh.get()));
}

TEST_F(Protected, SameFolderWithAnotherCanonicalPathPoisons) {
  stdfs::create_directories(tmp / "app");
  ASSERT_TRUE(protect("app"));
  // One path cannot stand for two canonical places. The conflict is treated like a failed check,
  // so it poisons the table and does not merely reject this call.
  EXPECT_FALSE(table.protect(at("app"), at("somewhere-else")));
  expect_poisoned();
}

TEST_F(Protected, SwappedFolderIsDetectedAndPoisons) {
  write_file(tmp / "app/a.json", "{}");
  ASSERT_TRUE(protect("app"));
  stdfs::rename(tmp / "app", tmp / "app.moved");
  stdfs::create_directories(tmp / "app");
  auto root = open_directory_nofollow("/");
  // The query comes first because it must report the swap without poisoning. lock_verified then
  // meets the same swap and poisons the table, after which the two could not be told apart.
  EXPECT_FALSE(table.contains_handle(root->get()));
  EXPECT_FALSE(table.poisoned());
  EXPECT_FALSE(table.lock_verified());
  expect_poisoned();
}

TEST_F(Protected, FolderReplacedByALinkIsDetected) {
  stdfs::create_directories(tmp / "app");
  stdfs::create_directories(tmp / "decoy");
  ASSERT_TRUE(protect("app"));
  stdfs::rename(tmp / "app", tmp / "app.moved");
  // The link leads to the very folder that was registered, so a check that followed it would find
  // the right identity. The swap shows only when the last component is opened without following
  // links.
  stdfs::create_directory_symlink(tmp / "app.moved", tmp / "app");
  EXPECT_FALSE(table.lock_verified());
  expect_poisoned();
}

TEST_F(Protected, LinksInsideAreNeitherFollowedNorRecorded) {
  write_file(tmp / "outside/target.txt", "x");
  stdfs::create_directories(tmp / "app");
  stdfs::create_symlink(tmp / "outside/target.txt", tmp / "app/file-link");
  // Following this link would record the user's own folder and its contents as protected, and both
  // queries below would then be refused.
  stdfs::create_directory_symlink(tmp / "outside", tmp / "app/dir-link");
  ASSERT_TRUE(protect("app"));
  UniqueFd target = open_file("outside/target.txt");
  EXPECT_TRUE(table.contains_handle(target.get()));
  auto outside = open_directory_nofollow(at("outside"));
  EXPECT_TRUE(table.contains_handle(outside->get()));
}

TEST_F(Protected, WalkDepthLimit) {
  auto nest = [&](const std::string& top, int levels) {
    stdfs::path p = tmp / top;
    for (int i = 0; i < levels; ++i) p /= "d";
    stdfs::create_directories(p);
  };
  // Levels are counted below the registered folder: 64 nested folders still pass, the 65th fails
  // the walk. The passing case has to come first, since the failure poisons the table.
  nest("ok", 64);
  EXPECT_TRUE(protect("ok"));
  nest("deep", 65);
  EXPECT_FALSE(protect("deep"));
  expect_poisoned();
}

TEST_F(Protected, IdentityCapCountsDistinctKeys) {
  ObjectMetadata meta;
  // The birth time is the same for the whole loop, so the later repeat of key {1, 5} matches its
  // entry in full and takes no new place.
  meta.created_nanos = static_cast<Int128>(1);
  for (std::uint64_t i = 0; i < ProtectedDirectories::kMaxIdentities; ++i) {
    meta.key = {1, i};
    ASSERT_TRUE(table.insert_identity(meta)) << i;
  }
  meta.key = {1, 5};
  EXPECT_TRUE(table.insert_identity(meta)) << "an identity already present is accepted";
  // The loop used the numbers 0 to kMaxIdentities - 1, so this is the first key that is not yet
  // present, and the table is full.
  meta.key = {1, ProtectedDirectories::kMaxIdentities};
  EXPECT_FALSE(table.insert_identity(meta));
}

TEST_F(Protected, AReusedInodeNumberIsNotProtected) {
  ObjectMetadata recorded;
  recorded.key = {42, 1000};
  recorded.created_nanos = static_cast<Int128>(111);
  ASSERT_TRUE(table.insert_identity(recorded));

  ObjectMetadata same = recorded;
  // As with handles, false means protected and true means free to use. Key and birth time both
  // have to match: 111 against 111 is refused, 222 against 111 is allowed.
  EXPECT_FALSE(table.contains_identity(same));
  ObjectMetadata reused = recorded;
  reused.created_nanos = static_cast<Int128>(222);
  EXPECT_TRUE(table.contains_identity(reused)) << "a new object under a reused number is the user's";
  ObjectMetadata no_birth_time = recorded;
  no_birth_time.created_nanos.reset();
  EXPECT_FALSE(table.contains_identity(no_birth_time)) << "unknown birth time fails closed";

  // Recording the new object under the reused number moves protection to it.
  ASSERT_TRUE(table.insert_identity(reused));
  EXPECT_FALSE(table.contains_identity(reused));
  EXPECT_TRUE(table.contains_identity(same));
}

TEST_F(Protected, AUserFileThatGetsAFreedProtectedInodeIsNotProtected) {
  write_file(tmp / "app/old.json", "{}");
  stdfs::create_directories(tmp / "user");
  ASSERT_TRUE(protect("app"));
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "app/old.json").c_str(), &st), 0);
  const ino_t freed = st.st_ino;
  stdfs::remove(tmp / "app/old.json");
  // The new file is created right after the removal to give the file system a chance to reuse the
  // number. The table still holds the old entry, and just the birth time separates the two files.
  write_file(tmp / "user/photo.jpg", "jpeg");
  ASSERT_EQ(::stat((tmp / "user/photo.jpg").c_str(), &st), 0);
  if (st.st_ino != freed) GTEST_SKIP() << "this file system did not hand the inode number out again";
  UniqueFd photo = open_file("user/photo.jpg");
  EXPECT_TRUE(table.contains_handle(photo.get()));
}

TEST_F(Protected, FileWithTwoLinksFailsTheFileCheckAndPoisons) {
  stdfs::create_directories(tmp / "app");
  ASSERT_TRUE(protect("app"));
  write_file(tmp / "app/settings.json", "{}");
  stdfs::create_hard_link(tmp / "app/settings.json", tmp / "app/second");
  UniqueFd file = open_file("app/settings.json");
  // The second link gives the file a name that the table does not check, so a link count of 2 is
  // refused even though both names lie inside app.
  EXPECT_FALSE(table.check_file(file.get()));
  expect_poisoned();
}

TEST_F(Protected, CheckFileRecordsTheFile) {
  stdfs::create_directories(tmp / "app");
  ASSERT_TRUE(protect("app"));
  write_file(tmp / "app/grants.json", "{}");
  UniqueFd file = open_file("app/grants.json");
  EXPECT_TRUE(table.contains_handle(file.get()));
  // A successful check adds the file's identity at once, without a new walk of the folder; the
  // same handle is allowed before it and refused after it.
  ASSERT_TRUE(table.check_file(file.get()));
  EXPECT_FALSE(table.contains_handle(file.get()));
  EXPECT_FALSE(table.poisoned());
}

}  // namespace
}  // namespace kestrova::fs

namespace kestrova::fs {
namespace {

// A reserved folder is refused by path, absent or present, and unlike an unbound protected
// folder its appearance poisons nothing; protecting it once it exists binds it as usual.
TEST_F(Protected, AReservedFolderIsRefusedWhileAbsentAndItsAppearanceStopsNothing) {
  ASSERT_TRUE(protect("own"));
  const std::string former = at("former");
  // The folder has no links on its way, so the same text serves as path and canonical form. A
  // reservation blocks by path and makes no entry that registered would report.
  table.reserve(former, former);
  for (const std::string& path : {former, former + "/inside/deeper"}) {
    EXPECT_FALSE(table.path_allowed(path, path)) << path;
  }
  EXPECT_TRUE(table.path_allowed(at("formerly"), at("formerly"))) << "a name that only starts alike";
  EXPECT_FALSE(table.registered(former));

  stdfs::create_directories(former + "/inside");
  write_file(former + "/settings.json", "{}");
  EXPECT_FALSE(table.poisoned());
  // For a folder registered with protect while absent, this would fail and poison the table. A
  // reserved one is left out of the verification.
  EXPECT_TRUE(table.lock_verified());
  EXPECT_FALSE(table.path_allowed(former + "/inside", former + "/inside"));
  EXPECT_TRUE(table.path_allowed(at("elsewhere"), at("elsewhere")));

  ASSERT_TRUE(table.protect(former, former));
  EXPECT_TRUE(table.registered(former));
  UniqueFd settings(::open((former + "/settings.json").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(settings);
  EXPECT_FALSE(table.contains_handle(settings.get())) << "now protected by identity too";
  EXPECT_FALSE(table.poisoned());
}

// The former program's folder is protected only if it is there, in one step on the folder the
// table opens: while absent nothing is registered, so its appearing later stops nothing (an
// unbound entry whose folder appears poisons the table, as above).
TEST_F(Protected, AFolderProtectedIfPresentIsBoundToWhatWasOpenedOrNotRegisteredAtAll) {
  ASSERT_TRUE(protect("own"));
  const std::string former = at("former");
  // There are three results: an error, false when the folder is absent and nothing was registered,
  // and true when it was opened and bound.
  auto absent = table.protect_existing(former, former);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_FALSE(table.registered(former));

  write_file(former + "/settings.json", "{}");
  EXPECT_TRUE(table.lock_verified()) << "its appearance stops nothing";
  EXPECT_FALSE(table.poisoned());

  auto present = table.protect_existing(former, former);
  ASSERT_TRUE(present);
  EXPECT_TRUE(*present);
  EXPECT_TRUE(table.registered(former));
  UniqueFd settings(::open((former + "/settings.json").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(settings);
  EXPECT_FALSE(table.contains_handle(settings.get()));
  EXPECT_FALSE(table.poisoned());
}

// A second start of the application writes its log files into a folder this one walks: a
// walk that meets names added and removed goes again instead of poisoning the table. The
// writer makes fewer changes than the walk has attempts, so the protection always succeeds.
TEST_F(Protected, AWalkThatMeetsAFewChangesGoesAgain) {
  constexpr int kFiles = 4000;
  for (int i = 0; i < kFiles; ++i) write_file(tmp / "logs" / ("old-" + std::to_string(i)), "x");
  std::atomic<bool> walking{false};
  std::thread writer([&] {
    while (!walking.load()) std::this_thread::yield();
    // The removals count down from old-3999 to old-3997, so old-0 stays throughout and can be
    // checked at the end. Each round changes the folder twice, by one added and one removed name.
    for (int i = 0; i < 3; ++i) {
      write_file(tmp / "logs" / ("session-" + std::to_string(i)), "{}");
      stdfs::remove(tmp / "logs" / ("old-" + std::to_string(kFiles - 1 - i)));
      // spread over the walk: a few hundred look-ups of the walk go by between changes
      for (int spin = 0; spin < 20000; ++spin) std::this_thread::yield();
    }
  });
  // Raising the flag just before the call makes the writer's changes overlap with the walk instead
  // of finishing ahead of it.
  walking = true;
  auto protected_logs = protect("logs");
  // The join comes before the assertion: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable would terminate the program.
  writer.join();
  ASSERT_TRUE(protected_logs) << protected_logs.error().text;
  EXPECT_FALSE(table.poisoned());
  UniqueFd kept = open_file("logs/old-0");
  ASSERT_TRUE(kept);
  EXPECT_FALSE(table.contains_handle(kept.get())) << "a file that stayed is recorded";
}

}  // namespace
}  // namespace kestrova::fs
