#include <gtest/gtest.h>

#include <filesystem>

#include "platform/app_folders.h"
#include "fs/metadata.h"
#include "snapshots/snapshot_provenance.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace kestrova::snapshots {
namespace {

TEST(SnapshotSetup, TheStoreAndTheRegisterAreManagedStatesAndNothingIsReadAtStart) {
  // Setup records each default photo folder it registers in the register; a file in place
  // of "TallMarsh" leaves none to record, so the register's own start can be observed.
  kestrova::testing::TestApp test([](const kestrova::testing::TestProfile& profile) {
    kestrova::testing::write_file(profile.root().path() / "Pictures" / "TallMarsh", "not a folder");
  });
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
