// The reference audit's walk over source folders: what it reads, what it counts, and the
// limits that end it.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "receipts/write_sessions.h"
#include "snapshots/audit_samples.h"
#include "snapshots/reference_audit.h"
#include "support/temp_dir.h"

namespace kestrova::snapshots {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;
using testing::kRoot;
using testing::sidecar_naming;
using testing::snapshot_path;

using Issues = std::map<std::string, std::uint64_t, std::less<>>;

class AuditWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto writes = receipts::ReceiptWrites::create(*fs_, base_ + "/data/native-locks/capture");
    ASSERT_TRUE(writes) << writes.error().message;
    writes_ = std::move(*writes);
    stdfs::create_directories(photos_);
  }

  // Opens the folder at the time of the call. The handle keeps pointing at that folder even if
  // another one takes over the path later.
  static SourceInventoryEntry verified(const std::string& path) {
    auto handle = fs::open_directory_nofollow(path);
    EXPECT_TRUE(handle) << path;
    // The shared pointer makes entries copyable, which the braced source lists in the tests need.
    return SourceInventoryEntry{path, SourceState::Verified,
                                std::make_shared<const fs::UniqueFd>(std::move(handle.value()))};
  }
  static SourceInventory inventory(std::vector<SourceInventoryEntry> sources) {
    return SourceInventory{std::move(sources), 0, true, false};
  }

  Result<SnapshotAuditResult> audit(const SourceInventory& sources,
                                    const SnapshotAuditLimits& limits = SnapshotAuditLimits::maximum()) {
    // The audit takes a WriteLockScope, which with_write_lock hands to its callback, so it runs
    // with the lock held.
    return writes_->with_write_lock(std::nullopt, [&](const receipts::WriteLockScope& scope) {
      return audit_snapshot_references(*fs_, scope, sources, kRoot, limits);
    });
  }
  // Audits the photo folder as the only source.
  SnapshotAuditResult audit_photos(const SnapshotAuditLimits& limits = SnapshotAuditLimits::maximum()) {
    // The folder is opened anew on each call, since some tests delete and recreate it between
    // audits and an older handle would no longer match the path.
    auto result = audit(inventory({verified(photos_)}), limits);
    EXPECT_TRUE(result) << result.error().message;
    return result.value_or(SnapshotAuditResult{});
  }
  // Tests rely on write_file to make missing parent folders, both for "sub/..." and for the photo
  // folder itself after a remove_all.
  void put(const std::string& relative, const std::string& bytes) { write_file(photos_ + "/" + relative, bytes); }

  // Order matters: members are built from top to bottom, so the folder exists before base_ names
  // it, and base_ before photos_. They are destroyed in reverse, so writes_ ends before the file
  // core and the folder.
  TempDir tmp_;
  std::string base_ = *fs::canonical_path(tmp_.path().string());
  std::string photos_ = base_ + "/photos";
  std::shared_ptr<fs::FsCore> fs_ = fs::FsCore::create();
  std::unique_ptr<receipts::ReceiptWrites> writes_;
};

TEST_F(AuditWalkTest, CompleteWalkFindsEveryReferenceOnceAndCountsWhatItRead) {
  const std::string a = snapshot_path(kRoot, "r", 1, 'a');
  const std::string b = snapshot_path(kRoot, "old", 7, 'b');
  const std::string first = sidecar_naming(a);
  const std::string second = sidecar_naming(std::nullopt, {b, a});
  put("a.jpg.json", first);
  put("a.jpg", "photo");
  put("sub/b.jpg.json", second);
  put("sub/deeper/c.png", "photo");
  // The sub-folder is also a source of its own: reached twice, walked once.
  SourceInventory sources = inventory({verified(photos_), verified(photos_ + "/sub")});
  auto result = audit(sources);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->complete);
  EXPECT_TRUE(result->issues.empty());
  EXPECT_EQ(result->referencedPaths, (std::set<std::string>{a, b}));
  // Three names in photos (a.jpg.json, a.jpg, sub), two in sub and one in deeper make 6 entries.
  // Walking sub a second time would give 9 entries and 3 documents. Path a is named by both
  // sidecars, hence 3 occurrences but 2 paths.
  EXPECT_EQ(result->referenceOccurrences, 3u);
  EXPECT_EQ(result->scannedDocuments, 2u);
  EXPECT_EQ(result->scannedEntries, 6u);
  EXPECT_EQ(result->scannedMetadataBytes, first.size() + second.size());
}

TEST_F(AuditWalkTest, EntriesThatCannotBeTrustedAreCounted) {
  TempDir outside;
  // The linked sidecar is a valid one with a reference, so following either link would show up as
  // a document and a path.
  write_file(outside / "hidden.jpg.json", sidecar_naming(snapshot_path(kRoot, "r", 1)));
  struct Case {
    std::string name;
    std::function<void()> arrange;
    Issues issues;
    std::uint64_t documents;
  };
  // A hard link raises the link count seen through both names, so the sidecar and the name that
  // looks like a photo are each refused and the issue is counted twice. The suffix is
  // case-sensitive, and .json alone is enough to be read. A document that was read counts even
  // when its text is corrupt or its reference invalid.
  const std::vector<Case> cases = {
      {"link to a folder",
       [&] { ASSERT_EQ(::symlink(outside.path().c_str(), (photos_ + "/link").c_str()), 0); },
       {{"SNAPSHOT_SOURCE_UNAVAILABLE", 1}}, 0},
      {"link to a sidecar",
       [&] { ASSERT_EQ(::symlink((outside / "hidden.jpg.json").c_str(), (photos_ + "/l.jpg.json").c_str()), 0); },
       {{"SNAPSHOT_SOURCE_UNAVAILABLE", 1}}, 0},
      {"second hard link",
       [&] {
         put("h.jpg.json", "{}");
         ASSERT_EQ(::link((photos_ + "/h.jpg.json").c_str(), (photos_ + "/h2.jpg").c_str()), 0);
       },
       {{"SNAPSHOT_SOURCE_UNAVAILABLE", 2}}, 0},
      {"FIFO named like a sidecar",
       [&] { ASSERT_EQ(::mkfifo((photos_ + "/f.jpg.json").c_str(), 0600), 0); },
       {{"SNAPSHOT_SOURCE_UNAVAILABLE", 1}}, 0},
      {"upper-case extension is not read", [&] { put("u.jpg.JSON", "not json"); }, {}, 0},
      {"a name that is only the extension is read", [&] { put(".json", "not json"); }, {{"METADATA_CORRUPT", 1}}, 1},
      {"invalid reference",
       [&] { put("i.jpg.json", sidecar_naming(std::nullopt, {"/elsewhere/snapshot-r-1-" + std::string(32, 'a') + ".jpg"})); },
       {{"SNAPSHOT_REFERENCE_INVALID", 1}}, 1},
      {"name that is not UTF-8", [&] { put("bad\xff.jpg.json", "{}"); }, {{"SNAPSHOT_SOURCE_UNAVAILABLE", 1}}, 0},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(photos_);
    stdfs::create_directories(photos_);
    c.arrange();
    SnapshotAuditResult result = audit_photos();
    EXPECT_EQ(result.issues, c.issues) << c.name;
    EXPECT_EQ(result.complete, c.issues.empty()) << c.name;
    EXPECT_EQ(result.scannedDocuments, c.documents) << c.name;
    EXPECT_TRUE(result.referencedPaths.empty()) << c.name;
  }
}

TEST_F(AuditWalkTest, FoldersBelowTheDepthLimitAreNotEntered) {
  std::string relative;
  // Builds d1/d2/.../d33. Level 32 is the deepest folder entered; d33 yields the one limit issue
  // and its sidecar stays unread, which the differing hex digits let the result show.
  for (int level = 1; level <= 33; ++level) {
    relative += "d" + std::to_string(level) + "/";
    if (level == 32) put(relative + "deep.jpg.json", sidecar_naming(snapshot_path(kRoot, "r", 1, 'a')));
  }
  put(relative + "deeper.jpg.json", sidecar_naming(snapshot_path(kRoot, "r", 1, 'b')));
  SnapshotAuditResult result = audit_photos();
  EXPECT_EQ(result.issues, (Issues{{"SNAPSHOT_AUDIT_LIMIT", 1}}));
  EXPECT_EQ(result.scannedDocuments, 1u);
  EXPECT_EQ(result.referencedPaths, (std::set<std::string>{snapshot_path(kRoot, "r", 1, 'a')}));
}

TEST_F(AuditWalkTest, EntryLimitEndsTheWholeWalk) {
  for (int i = 0; i < 5; ++i) put("p" + std::to_string(i) + ".jpg", "photo");
  SnapshotAuditLimits limits;
  // Photos use up this limit as well as sidecars: three of the five are counted and the fourth
  // ends the walk.
  limits.maxFolderEntries = 3;
  // The unverified second source would count an issue if the walk went on.
  auto result = audit(inventory({verified(photos_), SourceInventoryEntry{base_ + "/gone", SourceState::Unverified, {}}}),
                      limits);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->issues, (Issues{{"SNAPSHOT_AUDIT_LIMIT", 1}}));
  EXPECT_EQ(result->scannedEntries, 3u);
}

TEST_F(AuditWalkTest, ByteBudgetsPerSidecarAndInTotal) {
  const std::string valid = sidecar_naming(snapshot_path(kRoot, "r", 1));
  // Trailing spaces keep the JSON valid, so size alone separates the two. The file one byte too
  // long is neither a document nor part of the byte total, yet the other is still read, whichever
  // is listed first.
  put("exact.jpg.json", valid + std::string(1'048'576 - valid.size(), ' '));
  put("over.jpg.json", valid + std::string(1'048'577 - valid.size(), ' '));
  SnapshotAuditResult result = audit_photos();
  EXPECT_EQ(result.issues, (Issues{{"SNAPSHOT_AUDIT_LIMIT", 1}}));
  EXPECT_EQ(result.scannedDocuments, 1u);
  EXPECT_EQ(result.scannedMetadataBytes, 1'048'576u);

  stdfs::remove_all(photos_);
  put("one.jpg.json", valid);
  put("two.jpg.json", valid);
  put("three.jpg.json", valid);
  SnapshotAuditLimits limits;
  // One and a half times the size of a sidecar: the first fits, the second would reach twice the
  // size. Equal sizes make the listing order irrelevant, and a single issue with two files left
  // shows that the walk ended.
  limits.maxMetadataBytes = valid.size() + valid.size() / 2;
  SnapshotAuditResult tight = audit_photos(limits);
  EXPECT_EQ(tight.issues, (Issues{{"SNAPSHOT_AUDIT_LIMIT", 1}})) << "the total budget stops the walk";
  EXPECT_EQ(tight.scannedDocuments, 1u);
  EXPECT_EQ(tight.scannedMetadataBytes, valid.size());
}

TEST_F(AuditWalkTest, ReferenceLimitCountsEveryLaterSidecarWithAReference) {
  for (char c : {'a', 'b', 'c'}) {
    put(std::string(1, c) + ".jpg.json",
        sidecar_naming(snapshot_path(kRoot, "r", 1, c), {snapshot_path(kRoot, "x", 2, c)}));
  }
  SnapshotAuditLimits limits;
  // The first sidecar read takes both places. The other two are still read and each counts one
  // issue, so this limit, unlike those on entries and total bytes, does not end the walk.
  limits.maxReferences = 2;
  SnapshotAuditResult result = audit_photos(limits);
  EXPECT_EQ(result.referenceOccurrences, 2u);
  EXPECT_EQ(result.referencedPaths.size(), 2u);
  EXPECT_EQ(result.issues, (Issues{{"SNAPSHOT_AUDIT_LIMIT", 2}}));
  EXPECT_EQ(result.scannedDocuments, 3u);
}

TEST_F(AuditWalkTest, InventoryDoubtsAndUnusableSources) {
  stdfs::create_directories(base_ + "/app");
  ASSERT_TRUE(fs_->protect_directory(base_ + "/app"));
  stdfs::create_directories(base_ + "/moved");
  // The handle is taken before the rename, so it belongs to the folder now called moved-away while
  // the path leads to a new one.
  SourceInventoryEntry replaced = verified(base_ + "/moved");
  stdfs::rename(base_ + "/moved", base_ + "/moved-away");
  stdfs::create_directories(base_ + "/moved");

  struct Case {
    std::string name;
    SourceInventory sources;
    Issues issues;
  };
  SourceInventory incomplete = inventory({verified(photos_)});
  incomplete.complete = false;
  SourceInventory too_many_grants = inventory({verified(photos_)});
  // The inventory still says complete here; the flag alone must be enough to report it.
  too_many_grants.grantLimitExceeded = true;
  std::vector<Case> cases;
  cases.push_back({"unverified", inventory({SourceInventoryEntry{photos_, SourceState::Unverified, {}}}),
                   {{"SNAPSHOT_SOURCE_UNAVAILABLE", 1}}});
  cases.push_back({"incomplete", incomplete, {{"SNAPSHOT_SOURCE_INCOMPLETE", 1}}});
  cases.push_back({"grant limit", too_many_grants, {{"SNAPSHOT_SOURCE_INCOMPLETE", 1}}});
  cases.push_back({"protected", inventory({verified(base_ + "/app")}), {{"SNAPSHOT_SOURCE_UNAVAILABLE", 1}}});
  cases.push_back({"replaced at its path", inventory({replaced}), {{"SNAPSHOT_SOURCE_UNAVAILABLE", 1}}});
  for (const auto& c : cases) {
    auto result = audit(c.sources);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->issues, c.issues) << c.name;
    EXPECT_FALSE(result->complete) << c.name;
  }

  SnapshotAuditLimits one_source;
  one_source.maxSources = 1;
  // The second source is unverified and would count SNAPSHOT_SOURCE_UNAVAILABLE if it were looked
  // at.
  auto capped = audit(inventory({verified(photos_), SourceInventoryEntry{photos_, SourceState::Unverified, {}}}),
                      one_source);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->issues, (Issues{{"SNAPSHOT_AUDIT_LIMIT", 1}})) << "only the first source is walked";
}

TEST_F(AuditWalkTest, RefusesLimitsAboveTheirMaximumAndALostLock) {
  const CommandError invalid("INVALID_ARGUMENT", "收據檢查數量無效");
  // Each step raises one limit by one. The defaults are already the maximum, so that is enough to
  // be refused.
  std::vector<std::function<void(SnapshotAuditLimits&)>> raise = {
      [](auto& l) { ++l.maxSources; }, [](auto& l) { ++l.maxFolderEntries; }, [](auto& l) { ++l.maxDepth; },
      [](auto& l) { ++l.maxSidecarBytes; },
      [](auto& l) { ++l.maxMetadataBytes; }, [](auto& l) { ++l.maxReferences; }};
  for (std::size_t i = 0; i < raise.size(); ++i) {
    SnapshotAuditLimits limits;
    raise[i](limits);
    auto result = audit(inventory({verified(photos_)}), limits);
    ASSERT_FALSE(result) << i;
    EXPECT_EQ(result.error(), invalid) << i;
  }

  const std::string lock_file = base_ + "/data/native-locks/capture/metadata.lock";
  SourceInventory sources = inventory({verified(photos_)});
  std::optional<Result<SnapshotAuditResult>> inner;
  (void)writes_->with_write_lock(std::nullopt, [&](const receipts::WriteLockScope& scope) -> Status {
    // Moves the lock file away while the lock is held, so its path no longer leads to the locked
    // file and the audit must refuse. It is put back before the callback ends so that the outer
    // call finds it in place.
    stdfs::rename(lock_file, lock_file + ".moved");
    inner = audit_snapshot_references(*fs_, scope, sources, kRoot, SnapshotAuditLimits::maximum());
    stdfs::rename(lock_file + ".moved", lock_file);
    return {};
  });
  ASSERT_TRUE(inner && !*inner);
  EXPECT_EQ(inner->error(), CommandError("STORAGE_UNAVAILABLE", "原生資料鎖無法安全使用，請稍後重試"));
}

}  // namespace
}  // namespace kestrova::snapshots
