// The store killed at random points of its writing work: commits, releases, deletions of
// receipts, reclamation reports and the register's compactions (a burst of copies grows its
// journal past the compaction point). After every kill the register loads, every sidecar is
// whole, and every copy that a sidecar names is still there. KESTROVA_STORE_KILLS sets the
// number of kills (a short run by default; the long one is run by hand).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "host/capture_profile.h"
#include "snapshots/provenance_document.h"
#include "support/provenance_files.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace stdfs = std::filesystem;
using testing::Capture;
using testing::HostSession;
using testing::Profile;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

enum class Work { Commit, Release, Delete, Report, Burst };
constexpr const char* kWorkNames[] = {"commit", "release", "delete", "report", "burst"};
constexpr int kBurstCopies = 80;

int kill_rounds() {
  const char* set = std::getenv("KESTROVA_STORE_KILLS");
  return set ? std::atoi(set) : 25;
}

class StoreKills : public ::testing::Test {
 protected:
  stdfs::path app_data() const { return profile_.path() / "data" / "com.tallmarsh.app"; }
  stdfs::path base() const { return app_data() / "snapshot-provenance.json"; }

  // The register loads and is valid; every sidecar of the folder is whole JSON; every copy a
  // sidecar names exists.
  void expect_store_sound(const std::string& folder, const std::string& after) {
    SCOPED_TRACE(after);
    if (stdfs::exists(base())) {
      auto text = testing::register_text(base());
      ASSERT_TRUE(text && !text->empty()) << "the register does not load";
      auto document = snapshots::parse_provenance_document(*text);
      ASSERT_TRUE(document) << document.error();
      ASSERT_TRUE(document->validate());
    }
    for (const auto& entry : stdfs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".json")) continue;
      Json sidecar = Json::parse(testing::read_file(entry.path()), nullptr, /*allow_exceptions=*/false);
      ASSERT_FALSE(sidecar.is_discarded()) << "torn sidecar " << name;
      const Json& named = sidecar["work"]["snapshotPath"];
      if (named.is_string()) {
        EXPECT_TRUE(stdfs::exists(named.get<std::string>())) << name << " names a deleted copy " << named;
      }
    }
  }

  TempDir profile_;
};

TEST_F(StoreKills, NothingTornNothingNamedDeletedTheRegisterAlwaysLoads) {
  std::string folder;
  {
    Profile app(profile_);
    folder = app.pictures();
    EXPECT_EQ(app.host().finish(), 0);
  }
  std::mt19937 random(std::random_device{}());
  std::vector<std::pair<std::string, Capture>> receipts;  // receipt id, capture
  const int rounds = kill_rounds();
  int compactions = 0;  // rounds after which the base was rewritten (created or compacted)
  for (int round = 0; round < rounds; ++round) {
    const std::string base_before = stdfs::exists(base()) ? testing::read_file(base()) : std::string();
    Profile app(profile_);
    HostSession& host = app.host();
    Work work = static_cast<Work>(round % 5);
    if (receipts.empty() && (work == Work::Release || work == Work::Delete)) work = Work::Commit;
    const std::string receipt = "k" + std::to_string(round);
    auto started = Clock::now();
    Clock::duration span = std::chrono::milliseconds(40);
    switch (work) {
      case Work::Commit: {
        Capture made = Profile::capture(host, folder, receipt);
        receipts.push_back({receipt, made});
        Json text = Json::parse(std::string(receipts::testing::kMinimalWorkSidecar));
        text["work"]["receiptId"] = receipt;
        text["work"]["snapshotPath"] = made.copy;
        started = Clock::now();
        host.send("commit_receipt_metadata", {{"path", made.photo + ".json"}, {"json", text.dump()}});
        span = std::chrono::milliseconds(60);
        break;
      }
      case Work::Release: {
        const auto& [id, made] = receipts[random() % receipts.size()];
        host.send("release_photo_snapshot", {{"snapshotPath", made.copy}});
        span = std::chrono::milliseconds(120);
        break;
      }
      case Work::Delete: {
        const std::size_t at = random() % receipts.size();
        host.send("delete_invalid_receipt", {{"path", receipts[at].second.photo + ".json"}});
        receipts.erase(receipts.begin() + static_cast<long>(at));
        span = std::chrono::milliseconds(150);
        break;
      }
      case Work::Report:
        host.send("get_native_snapshot_reclamation_report", Json::object());
        span = std::chrono::milliseconds(150);
        break;
      case Work::Burst: {
        Capture made = Profile::capture(host, folder, receipt);
        started = Clock::now();
        for (int i = 0; i < kBurstCopies; ++i) {
          host.send("create_photo_snapshot",
                    {{"sourcePath", made.photo}, {"token", {{"receiptId", receipt}, {"contentRevision", 1}}}});
        }
        span = std::chrono::milliseconds(800);
        break;
      }
    }
    const auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    std::uniform_int_distribution<long> delay_us(0, span_us);
    std::this_thread::sleep_until(started + std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(host.kill_now(), -9);
    if (stdfs::exists(base()) && testing::read_file(base()) != base_before) ++compactions;
    expect_store_sound(folder, std::string("killed in ") + kWorkNames[static_cast<int>(work)] + ", round " +
                                   std::to_string(round));
    if (HasFatalFailure()) return;
  }
  RecordProperty("kills", rounds);
  RecordProperty("base_rewrites", compactions);
  std::printf("%d kills, %d of them after the register's base was rewritten\n", rounds, compactions);

  // A last start loads what the kills left and can still release what no sidecar names.
  Profile app(profile_);
  Json report = app.host().call("get_native_snapshot_reclamation_report");
  EXPECT_TRUE(report.contains("ok")) << report.dump();
  expect_store_sound(folder, "after the last start");
  EXPECT_EQ(app.host().finish(), 0);
}

}  // namespace
}  // namespace kestrova
