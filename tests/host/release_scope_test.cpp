// Releases through the headless host in the situations ordinary use brings: a receipt folder
// moved away holds back only the copies its sidecars may name; a folder of 9,000 recognised
// long receipts still proves a release and finds a reference; and while a release reads
// such a folder, a second process captures, saves and commits without waiting for it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "receipts/sidecar_samples.h"
#include "host/capture_profile.h"
#include "support/host_session.h"
#include "support/long_receipts.h"
#include "support/provenance_files.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace stdfs = std::filesystem;
using testing::Capture;
using testing::HostSession;
using testing::ok_of;
using testing::Profile;
using testing::TempDir;

const std::string kUnproven = "無法確認處理影像已不再使用，已保留影像，請稍後重試";

TEST(ReleaseScope, AMovedFolderHoldsBackOnlyTheCopiesItsSidecarsMayName) {
  TempDir profile;
  Profile app(profile);
  const std::string a = app.folder("A");
  const std::string b = app.folder("B");

  Capture x = Profile::capture(app.host(), a, "x");
  Profile::commit(app.host(), x, "x", 1, /*naming=*/true);
  Capture y = Profile::capture(app.host(), b, "y");
  Profile::commit(app.host(), y, "y", 1, /*naming=*/true);
  Profile::commit(app.host(), y, "y", 2, /*naming=*/false);

  stdfs::rename(a, a + ".old");  // the old folder stays in place under another name

  Json released = app.release(y.copy);
  EXPECT_TRUE(released.contains("ok")) << released.dump();
  EXPECT_FALSE(stdfs::exists(y.copy));

  Json kept = app.release(x.copy);
  EXPECT_EQ(kept["error"], Json({{"code", "STORAGE_UNAVAILABLE"}, {"message", kUnproven}})) << kept.dump();
  EXPECT_TRUE(stdfs::exists(x.copy)) << "a sidecar of the missing folder may name it";

  // Later captures in B keep being released, and nothing piles up.
  for (int i = 1; i <= 5; ++i) {
    const std::string receipt = "later-" + std::to_string(i);
    Capture later = Profile::capture(app.host(), b, receipt);
    Profile::commit(app.host(), later, receipt, 1, true);
    Profile::commit(app.host(), later, receipt, 2, false);
    Json answer = app.release(later.copy);
    EXPECT_TRUE(answer.contains("ok")) << receipt << ": " << answer.dump();
  }
  std::vector<std::string> left;
  for (const auto& entry : stdfs::directory_iterator(stdfs::path(x.copy).parent_path())) {
    left.push_back(entry.path().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{x.copy});

  // Back in place, the folder proves that its sidecar still names the copy.
  stdfs::rename(a + ".old", a);
  Json named = app.release(x.copy);
  EXPECT_EQ(named["error"]["code"], "SNAPSHOT_IN_USE") << named.dump();
  EXPECT_EQ(app.host().finish(), 0);
}

constexpr int kLongReceipts = 9'000;

TEST(ReleaseScope, NineThousandRecognisedReceiptsProveAReleaseWhileAnotherProcessWrites) {
  TempDir profile;
  Profile app(profile);
  const std::string folder = app.folder("long");
  const std::string sample = testing::recognised_long_sidecar("sample");
  ASSERT_GT(sample.size(), 10'000u);
  ASSERT_LT(sample.size(), 11'500u);
  // Laid down directly: the audit reads only what is on disk.
  for (int i = 1; i <= kLongReceipts; ++i) {
    const std::string name = folder + "/long-" + std::to_string(i) + ".jpg";
    testing::write_file(name, "photo");
    testing::write_file(name + ".json", testing::recognised_long_sidecar("long-" + std::to_string(i)));
  }

  Capture named = Profile::capture(app.host(), folder, "named");
  Profile::commit(app.host(), named, "named", 1, /*naming=*/true);
  Capture freed = Profile::capture(app.host(), folder, "freed");

  // A second process captures into the same folder while the first releases: what it writes
  // after the audit's walk is read under the lock.
  HostSession second(profile);
  std::atomic<bool> releasing{true};
  Json released;
  std::thread release_thread([&] {
    released = app.release(freed.copy);
    releasing = false;
  });
  int writes = 0;
  do {
    const std::string receipt = "second-" + std::to_string(++writes);
    Capture made = Profile::capture(second, folder, receipt);
    Profile::commit(second, made, receipt, 1, /*naming=*/true);
  } while (releasing && writes < 40);
  std::printf("the second process wrote %d receipts during the release\n", writes);
  release_thread.join();

  EXPECT_TRUE(released.contains("ok")) << released.dump();
  EXPECT_FALSE(stdfs::exists(freed.copy));
  Json kept = app.release(named.copy);
  EXPECT_EQ(kept["error"]["code"], "SNAPSHOT_IN_USE") << kept.dump();
  EXPECT_EQ(kept["error"]["message"], "處理影像仍有使用記錄，已保留影像");
  EXPECT_TRUE(stdfs::exists(named.copy));
  EXPECT_EQ(second.finish(), 0);
  EXPECT_EQ(app.host().finish(), 0);
}

}  // namespace
}  // namespace kestrova
