// The source inventory of the reference audit: which provenance sources are verified, and
// when the directory grants make the inventory incomplete.

#include <gtest/gtest.h>

#include <filesystem>

#include "fs/directory_grant_document.h"
#include "fs/directory_grants.h"
#include "snapshots/audit_samples.h"
#include "snapshots/provenance_fixture.h"
#include "snapshots/source_inventory.h"

namespace kestrova::snapshots {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::write_file;

class SourceInventoryTest : public testing::ProvenanceTest {
 protected:
  void SetUp() override {
    ProvenanceTest::SetUp();
    grants_ = std::make_unique<fs::DirectoryGrants>(*fs_, base + "/data/directory-grants.json");
  }

  void write_grants(const std::vector<fs::DirectoryGrant>& directories) {
    auto text = fs::write_grant_document(fs::GrantDocument{2, directories});
    ASSERT_TRUE(text);
    write_file(grants_->grants_file(), *text);
  }
  // Path and identity are those recorded when the folder was made, so a folder exchanged
  // afterwards no longer matches its source.
  static ProvenanceSource source(const testing::Folder& folder, std::uint64_t generation, bool opaque = false) {
    return ProvenanceSource{generation, folder.path, folder.identity, opaque};
  }
  Result<SourceInventory> collect(const std::vector<ProvenanceSource>& sources) {
    return collect_source_inventory(*fs_, *grants_, sources);
  }

  std::unique_ptr<fs::DirectoryGrants> grants_;
};

TEST_F(SourceInventoryTest, GrantsCoveredByVerifiedSourcesMakeItComplete) {
  testing::Folder a = folder("a");
  testing::Folder b = folder("b");
  write_grants({{a.path, a.identity}});
  // Source b has no grant, which does no harm: a grant needs a verified source, not the other way
  // round.
  auto inventory = collect({source(a, 1), source(b, 2)});
  ASSERT_TRUE(inventory) << inventory.error().message;
  EXPECT_TRUE(inventory->complete);
  EXPECT_EQ(inventory->grantCount, 1u);
  EXPECT_FALSE(inventory->grantLimitExceeded);
  ASSERT_EQ(inventory->sources.size(), 2u);
  for (const auto& entry : inventory->sources) {
    EXPECT_EQ(entry.state, SourceState::Verified) << entry.path;
    ASSERT_TRUE(entry.handle && entry.handle->valid());
  }
  EXPECT_EQ(inventory->sources[1].path, b.path);

  // A missing grants file means no grants, unlike an unreadable one, which fails the collection.
  stdfs::remove(grants_->grants_file());
  auto empty = collect({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->complete) << "no grant, no source: nothing is unknown";
}

TEST_F(SourceInventoryTest, DoubtsMakeItIncomplete) {
  testing::Folder a = folder("a");
  testing::Folder b = folder("b");
  testing::Folder moved = folder("moved");
  // The identity of moved was taken before the rename. The old folder lives on under another name,
  // so the one created in its place cannot be given the same inode number.
  stdfs::rename(moved.path, moved.path + "-old");
  stdfs::create_directories(moved.path);

  struct Case {
    std::string name;
    std::vector<fs::DirectoryGrant> grants;
    std::vector<ProvenanceSource> sources;
    std::vector<SourceState> states;
  };
  // Verifying sources and covering grants are separate questions: in the first two cases source a
  // is verified and the inventory is still incomplete. A grant without identity is not covered by
  // a source at the same path, nor is a grant whose source is opaque. The gone case borrows a's
  // identity for a path with no folder behind it.
  const std::vector<Case> cases = {
      {"grant never registered as a source", {{b.path, b.identity}}, {source(a, 1)}, {SourceState::Verified}},
      {"grant without identity", {{a.path, std::nullopt}}, {source(a, 1)}, {SourceState::Verified}},
      {"grant covered only by an opaque source", {{a.path, a.identity}}, {source(a, 1, true)}, {SourceState::Unverified}},
      {"source replaced at its path", {}, {source(moved, 1)}, {SourceState::Unverified}},
      {"source folder gone", {}, {ProvenanceSource{1, base + "/photos/gone", a.identity, false}}, {SourceState::Unverified}},
      {"grant folder replaced", {{moved.path, moved.identity}}, {source(moved, 1)}, {SourceState::Unverified}},
  };
  for (const auto& c : cases) {
    write_grants(c.grants);
    auto inventory = collect(c.sources);
    ASSERT_TRUE(inventory) << c.name;
    EXPECT_FALSE(inventory->complete) << c.name;
    ASSERT_EQ(inventory->sources.size(), c.states.size()) << c.name;
    for (std::size_t i = 0; i < c.states.size(); ++i) {
      EXPECT_EQ(inventory->sources[i].state, c.states[i]) << c.name;
      // A handle is present exactly when the state is Verified, so the state tells whether there
      // is a folder to walk.
      EXPECT_EQ(static_cast<bool>(inventory->sources[i].handle), c.states[i] == SourceState::Verified) << c.name;
    }
  }
}

TEST_F(SourceInventoryTest, UnreadableGrantsFileFailsTheInventory) {
  // The text stops in the middle of the object. An error is wanted rather than an incomplete
  // inventory, since the grants cannot even be counted.
  write_file(grants_->grants_file(), "{\"schemaVersion\":2,");
  auto inventory = collect({});
  ASSERT_FALSE(inventory);
  EXPECT_EQ(inventory.error().code, "DIRECTORY_GRANTS_UNAVAILABLE");
}

TEST_F(SourceInventoryTest, AuditOfAnIncompleteInventoryReportsIt) {
  testing::Folder a = folder("a");
  testing::Folder b = folder("b");
  const std::string snapshot = testing::snapshot_path(testing::kRoot, "r", 1);
  write_file(a.path + "/x.jpg.json", testing::sidecar_naming(snapshot));
  // Folder b is granted but is no source, so the inventory is incomplete while a can still be
  // walked. This test creates no image at the snapshot path; the audit reports the name found in
  // the sidecar.
  write_grants({{a.path, a.identity}, {b.path, b.identity}});
  auto inventory = collect({source(a, 1)});
  ASSERT_TRUE(inventory);
  auto result = locked([&](const receipts::WriteLockScope& scope) {
    return audit_snapshot_references(*fs_, scope, *inventory, testing::kRoot, SnapshotAuditLimits::maximum());
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(result->complete);
  EXPECT_EQ(result->issues, (std::map<std::string, std::uint64_t, std::less<>>{{"SNAPSHOT_SOURCE_INCOMPLETE", 1}}));
  EXPECT_EQ(result->referencedPaths, std::set<std::string>{snapshot}) << "what could be read is still reported";
}

}  // namespace
}  // namespace kestrova::snapshots
