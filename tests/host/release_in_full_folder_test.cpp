// A release must stay provable in every folder the application can list: one of 10,000
// receipts (a photo and a sidecar each) is 20,000 folder entries, twice what the reference
// audit used to walk, and there every release answered that the copy's use was unproven,
// so copies piled up again until captures failed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "receipts/sidecar_samples.h"
#include "support/host_session.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace stdfs = std::filesystem;
using testing::HostSession;
using testing::TempDir;

constexpr int kReceipts = 10'000;

TEST(ReleaseInFullFolder, TenThousandReceiptsStillProveAReleaseAndFindAReference) {
  TempDir profile;
  HostSession host(profile);
  Json folder_answer = host.call("get_default_picture_directory");
  ASSERT_TRUE(folder_answer["ok"].is_string()) << folder_answer.dump();
  const std::string folder = folder_answer["ok"].get<std::string>();
  // The earlier receipts are laid down directly: the audit reads only what is on disk.
  for (int i = 1; i < kReceipts; ++i) {
    const std::string name = folder + "/r-" + std::to_string(i) + ".jpg";
    testing::write_file(name, "photo");
    testing::write_file(name + ".json", receipts::testing::settled_sidecar("r-" + std::to_string(i)));
  }

  const std::string photo = folder + "/r.jpg";
  Json saved = host.call("save_photo", {{"path", photo}, {"bytes", Json::binary(std::vector<std::uint8_t>(4096, 7))},
                                        {"overwrite", false}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  const Json token = {{"receiptId", "r"}, {"contentRevision", 1}};
  Json freed = host.call("create_photo_snapshot", {{"sourcePath", photo}, {"token", token}});
  Json named = host.call("create_photo_snapshot", {{"sourcePath", photo}, {"token", token}});
  ASSERT_TRUE(freed["ok"].is_string() && named["ok"].is_string()) << freed.dump() << named.dump();
  Json text = Json::parse(std::string(receipts::testing::kMinimalWorkSidecar));
  text["work"]["snapshotPath"] = named["ok"];
  Json committed = host.call("commit_receipt_metadata", {{"path", photo + ".json"}, {"json", text.dump()}});
  ASSERT_EQ(committed["ok"], Json({{"status", "committed"}})) << committed.dump();
  ASSERT_EQ(std::distance(stdfs::directory_iterator(folder), stdfs::directory_iterator()), 2 * kReceipts);

  Json released = host.call("release_photo_snapshot", {{"snapshotPath", freed["ok"]}});
  EXPECT_TRUE(released.contains("ok")) << released.dump();
  EXPECT_FALSE(stdfs::exists(freed["ok"].get<std::string>()));

  // The walk reached the one sidecar naming the other copy, wherever the listing put it.
  Json kept = host.call("release_photo_snapshot", {{"snapshotPath", named["ok"]}});
  EXPECT_EQ(kept["error"]["code"], "SNAPSHOT_IN_USE") << kept.dump();
  EXPECT_EQ(kept["error"]["message"], "處理影像仍有使用記錄，已保留影像") << kept.dump();
  EXPECT_TRUE(stdfs::exists(named["ok"].get<std::string>()));
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace kestrova
