// Commits and the snapshot provenance register, through the command path: the snapshots a
// committed sidecar names are published, and a register that cannot be used stops the write.

#include <gtest/gtest.h>

#include "receipts/receipt_command_fixture.h"
#include "platform/app_folders.h"
#include "fs/handle_open.h"
#include "snapshots/snapshot_name.h"

namespace kestrova::receipts {
namespace {

using kestrova::testing::read_file;
using kestrova::testing::write_file;
using testing::ReceiptCommandTest;
using testing::sidecar_text;
using testing::with_value;

class CommitProvenance : public ReceiptCommandTest {
 protected:
  static std::string register_path() { return (*application_data_folder() / "snapshot-provenance.json").string(); }
  Json on_disk() const { return Json::parse(read_file(register_path())); }

  // Reserves a snapshot of (r, 1) for the sidecar at `sidecar`; answers its path in the store.
  std::string reserve(char hex, const std::string& sidecar) {
    const std::string name =
        snapshots::format_snapshot_name(WorkToken{"r", 1}, std::string(32, hex), ".jpg");
    auto& states = app_.app().states();
    auto identity = fs::file_identity(fs::open_directory_nofollow(folder_)->get());
    auto reserved = states.receipt_writes->with_write_lock(std::nullopt, [&](const WriteLockScope& scope) {
      return states.snapshot_provenance->reserve_snapshot(scope, folder_, *identity, name, WorkToken{"r", 1}, sidecar);
    });
    EXPECT_TRUE(reserved) << reserved.error().message;
    return states.photo_snapshots->root() + "/" + name;
  }
  // The register's source of the photo folder (setup registers the default folders as well).
  Json photo_source() const {
    const Json document = on_disk();
    for (const Json& source : document["sources"]) {
      if (source["path"] == folder_) return source;
    }
    return Json();
  }
  std::string publication(std::size_t index) const {
    return on_disk()["snapshots"][index]["publication"].get<std::string>();
  }
};

TEST_F(CommitProvenance, CommittedSidecarPublishesTheSnapshotsItNames) {
  const std::string path = at("p.jpg.json");
  const std::string first = reserve('a', path);
  const std::string second = reserve('b', path);
  EXPECT_EQ(publication(0), "neverAttempted");

  const std::string v1 = with_value(sidecar_text(1), "/work/snapshotPath", first);
  ASSERT_EQ(commit(path, v1, std::nullopt).value, committed());
  EXPECT_EQ(read_file(path), v1);
  EXPECT_EQ(publication(0), "published");
  EXPECT_EQ(publication(1), "neverAttempted");
  EXPECT_EQ(photo_source()["opaque"], false);

  // The next version retires the first snapshot and names the second.
  Json v2 = Json::parse(with_value(sidecar_text(2), "/work/snapshotPath", second));
  v2["retiredSnapshots"] = Json::array({first});
  ASSERT_EQ(commit(path, v2.dump(), 1u).value, committed());
  EXPECT_EQ(publication(0), "published");
  EXPECT_EQ(publication(1), "published");
}

TEST_F(CommitProvenance, UnreadableReferencesMakeTheFolderOpaqueAndTheWriteGoesOn) {
  // The validator ignores keys outside the format; the reference reader refuses them.
  Json text = Json::parse(sidecar_text(1));
  text["note"] = "kept by the front end";
  ASSERT_EQ(commit(at("o.jpg.json"), text.dump(), std::nullopt).value, committed());
  EXPECT_EQ(read_file(at("o.jpg.json")), text.dump());
  EXPECT_EQ(photo_source()["opaque"], true);
}

TEST_F(CommitProvenance, DamagedRegisterStopsTheCommitBeforeTheWrite) {
  const std::string path = at("d.jpg.json");
  ASSERT_EQ(commit(path, sidecar_text(1), std::nullopt).value, committed());
  write_file(register_path(), "{\"schemaVersion\":2}");
  EXPECT_EQ(commit(path, sidecar_text(2), 1u).value,
            error("STORAGE_UNAVAILABLE", "影像來源登記無法安全讀取或保存，原始資料已保留"));
  EXPECT_EQ(read_file(path), sidecar_text(1));
  EXPECT_EQ(read_file(register_path()), "{\"schemaVersion\":2}") << "a damaged register is never rewritten";
}

}  // namespace
}  // namespace kestrova::receipts
