// The copies of a removed receipt are released together: one walk of every folder that may
// name any of them, made before the first release, serves them all.

#include <gtest/gtest.h>

#include "app/app.h"
#include "photos/photo_fixture.h"
#include "receipts/sidecar_samples.h"
#include "snapshots/release_audit.h"
#include "snapshots/snapshot_provenance.h"

namespace kestrova::photos_testing {
namespace {

class ReleaseBatchTest : public PhotoCommandTest {
 protected:
  snapshots::SnapshotProvenance& provenance() { return *app().app().states().snapshot_provenance; }
  snapshots::ReleaseAudits& audits() { return *app().app().states().release_audits; }
};

TEST_F(ReleaseBatchTest, DeletingAReceiptReleasesItsCopiesAfterOneWalkOfTheirFolders) {
  // Two copies whose naming scopes differ: "a" of a photo here, "b" of a photo in a sub-folder
  // (a source of its own), which the receipt here names as retired. Released one by one, the
  // first ("a", sorted first) would walk only this folder and the second walk again.
  const std::string here = saved_photo("a.jpg");
  const std::string copy_a = snapshot_of(here, "a", 1);
  const std::string copy_b = snapshot_of(saved_photo("sub/b.jpg"), "b", 1);
  ASSERT_LT(copy_a, copy_b);
  Json text = Json::parse(std::string(receipts::testing::kMinimalWorkSidecar));
  text["work"]["receiptId"] = "a";
  text["work"]["snapshotPath"] = copy_a;
  text["retiredSnapshots"] = Json::array({copy_b});
  Answer committed = app().call("commit_receipt_metadata", {{"path", here + ".json"}, {"json", text.dump()}});
  ASSERT_TRUE(committed.ok) << committed.value.dump();

  auto before = provenance().read_unlocked();
  ASSERT_TRUE(before && *before);
  std::vector<snapshots::ProvenanceSource> both;
  for (const auto& source : (*before)->document.sources) {
    if (source.path == folder() || source.path == at("sub")) both.push_back(source);
  }
  ASSERT_EQ(both.size(), 2u);

  Answer deleted = app().call("delete_invalid_receipt", {{"path", here + ".json"}});
  ASSERT_TRUE(deleted.ok) << deleted.value.dump();
  EXPECT_FALSE(stdfs::exists(copy_a));
  EXPECT_FALSE(stdfs::exists(copy_b));

  // The audit kept is the one walked before the first release retired its entry, and it was
  // taken from every folder of the register, both copies' folders among them.
  auto kept = audits().reusable((*before)->document.sources);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->version, (*before)->version);
  EXPECT_EQ(register_tree()["snapshots"], Json::array());
}

}  // namespace
}  // namespace kestrova::photos_testing
