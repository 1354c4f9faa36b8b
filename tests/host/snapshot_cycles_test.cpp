// Processing copies must not wear the application out: create, commit and release on one
// receipt, over and over through the headless host, all succeed, and the register holds only
// the snapshots that still exist. Before retirement the register refused every creation from
// its 10,000th entry on. Each cycle costs about twenty flushes, so the suite runs 300 cycles;
// KESTROVA_SNAPSHOT_CYCLES=12000 runs the full count (bench_snapshot_register runs it too and
// times the creations).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json.h"
#include "receipts/sidecar_samples.h"
#include "snapshots/provenance_journal.h"
#include "support/host_session.h"
#include "support/temp_dir.h"
#include "support/provenance_files.h"

namespace kestrova {
namespace {

namespace stdfs = std::filesystem;
using testing::HostSession;
using testing::TempDir;

int cycle_count() {
  const char* text = std::getenv("KESTROVA_SNAPSHOT_CYCLES");
  return text != nullptr ? std::atoi(text) : 300;
}

// The receipt's sidecar at `version`, its work record naming `snapshot`.
std::string sidecar_naming(const std::string& snapshot, std::uint64_t version) {
  Json text = Json::parse(std::string(receipts::testing::kMinimalWorkSidecar));
  text["work"]["metadataVersion"] = version;
  text["work"]["snapshotPath"] = snapshot;
  return text.dump();
}

TEST(SnapshotCycles, CreateCommitReleaseCyclesAllSucceedAndTheRegisterStaysSmall) {
  const int cycles = cycle_count();
  TempDir profile;
  HostSession host(profile);
  Json folder = host.call("get_default_picture_directory");
  ASSERT_TRUE(folder["ok"].is_string()) << folder.dump();
  const std::string photo = folder["ok"].get<std::string>() + "/cycle.jpg";
  Json saved = host.call("save_photo", {{"path", photo}, {"bytes", Json::binary(std::vector<std::uint8_t>(4096, 7))},
                                        {"overwrite", false}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  const stdfs::path register_file = profile.path() / "data" / "com.tallmarsh.app" / "snapshot-provenance.json";
  const Json token = {{"receiptId", "r"}, {"contentRevision", 1}};

  std::string previous;
  std::size_t largest_register = 0;
  std::size_t largest_files = 0;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    Json made = host.call("create_photo_snapshot", {{"sourcePath", photo}, {"token", token}});
    ASSERT_TRUE(made["ok"].is_string()) << "cycle " << cycle << ": " << made.dump();
    const std::string snapshot = made["ok"].get<std::string>();

    Json args = {{"path", photo + ".json"}, {"json", sidecar_naming(snapshot, cycle)}};
    if (cycle > 1) args["expectedVersion"] = cycle - 1;
    Json committed = host.call("commit_receipt_metadata", args);
    ASSERT_EQ(committed["ok"], Json({{"status", "committed"}})) << "cycle " << cycle << ": " << committed.dump();

    // The new version no longer names the previous copy, which can now be released.
    if (!previous.empty()) {
      Json released = host.call("release_photo_snapshot", {{"snapshotPath", previous}});
      ASSERT_TRUE(released.contains("ok")) << "cycle " << cycle << ": " << released.dump();
    }
    previous = snapshot;
    if (cycle % 50 == 0) {
      largest_register = std::max(largest_register, testing::register_text(register_file).value_or("").size());
      largest_files = std::max<std::size_t>(largest_files, testing::register_bytes(register_file));
    }
  }

  Json document = testing::register_json(register_file);
  ASSERT_EQ(document["snapshots"].size(), 1u) << "only the copy the sidecar still names";
  EXPECT_EQ(document["snapshots"][0]["name"], stdfs::path(previous).filename().string());
  EXPECT_LT(largest_register, 4096u) << "the register never grows with the cycles";
  // Its files: the base and a journal that is folded into it once it passes 64 KiB.
  EXPECT_LT(largest_files, snapshots::kMinCompactionBytes + 8192u);
  RecordProperty("cycles", cycles);
  RecordProperty("largest_register_bytes", static_cast<int>(largest_register));
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace kestrova
