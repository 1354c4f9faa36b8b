#include <gtest/gtest.h>

#include <filesystem>

#include "core/app_folders.h"
#include "fs/metadata.h"
#include "snapshots/snapshot_provenance.h"
#include "support/test_app.h"

namespace kestrova::snapshots {
namespace {

TEST(SnapshotSetup, TheStoreAndTheRegisterAreManagedStatesAndNothingIsReadAtStart) {
  kestrova::testing::TestApp test;
  ManagedStates& states = test.app().states();
  ASSERT_TRUE(states.photo_snapshots);
  ASSERT_TRUE(states.snapshot_provenance);

  auto data = application_data_folder();
  ASSERT_TRUE(data);
  EXPECT_EQ(states.photo_snapshots->root(), *fs::canonical_path((*data / "receipt-work").string()));
  EXPECT_TRUE(states.photo_snapshots->verify_root());
  EXPECT_EQ(states.photo_snapshots->active_leases(), 0u);
  EXPECT_FALSE(states.snapshot_provenance->document_has_existed());
  EXPECT_FALSE(std::filesystem::exists(*data / "snapshot-provenance.json"));

  // The store is a protected folder: the ordinary file commands never reach into it.
  EXPECT_FALSE(states.fs_core->is_allowed(states.photo_snapshots->root() + "/snapshot-x.jpg"));
}

}  // namespace
}  // namespace kestrova::snapshots
