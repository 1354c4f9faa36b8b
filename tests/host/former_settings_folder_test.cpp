// The former program's settings folder is never this program's to make or use, whether it
// exists or not; and its appearing while this program runs must not stop storage (a protected
// folder that appears unbound poisons every check).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "receipts/sidecar_samples.h"
#include "default_folder_host.h"

namespace kestrova {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// The application data lies inside the default photo folder, so that folder, which the host
// grants, is a parent of the former settings folder.
class FormerSettingsFolder : public testing::DefaultFolderHost {
 protected:
  static stdfs::path photos_in(const TempDir& profile) { return profile.path() / "Pictures" / "TallMarsh"; }
  FormerSettingsFolder()
      : DefaultFolderHost([](const TempDir& profile) {
          return Overrides{{"XDG_DATA_HOME", (photos_in(profile) / "appdata").string()}};
        }) {}
  void SetUp() override {
    DefaultFolderHost::SetUp();
    ASSERT_EQ(folder_, photos_.string());
  }

  Json ensure(const stdfs::path& path) { return host_.call("ensure_directory", {{"path", path.string()}}); }
  Json save(const std::string& name) {
    return host_.call("save_photo", {{"path", (photos_ / name).string()},
                                     {"bytes", Json::binary(std::vector<std::uint8_t>(512, 3))},
                                     {"overwrite", false}});
  }

  stdfs::path photos_ = photos_in(profile_);
  stdfs::path former_ = photos_ / "appdata" / "com.lumivane.app";
};

TEST_F(FormerSettingsFolder, IsRefusedWhileAbsentAndItsAppearanceLeavesStorageWorking) {
  for (const stdfs::path& inside : {former_, former_ / "receipts"}) {
    EXPECT_EQ(ensure(inside)["error"]["code"], "DIRECTORY_NOT_ALLOWED") << inside;
  }
  EXPECT_FALSE(stdfs::exists(former_));
  EXPECT_TRUE(ensure(photos_ / "2026")["ok"].is_string()) << "the granted parent makes other folders";

  // The former program writes its folder while this one runs.
  testing::write_file(former_ / "settings.json", R"({"zoom":1})");
  EXPECT_TRUE(save("after.jpg").contains("ok")) << "storage goes on";
  Json committed = host_.call("commit_receipt_metadata", {{"path", (photos_ / "after.jpg.json").string()},
                                                          {"json", std::string(receipts::testing::kMinimalWorkSidecar)}});
  EXPECT_EQ(committed["ok"], Json({{"status", "committed"}})) << committed.dump();
  EXPECT_TRUE(host_.call("load_settings").contains("ok"));
  EXPECT_EQ(ensure(former_ / "receipts")["error"]["code"], "DIRECTORY_NOT_ALLOWED");
  EXPECT_EQ(host_.call("read_receipt_metadata", {{"path", (former_ / "settings.json").string()}})["error"]["code"],
            "DIRECTORY_NOT_ALLOWED");
  EXPECT_TRUE(save("later.jpg").contains("ok")) << "and after the settings commands met the folder";
}

}  // namespace
}  // namespace kestrova
