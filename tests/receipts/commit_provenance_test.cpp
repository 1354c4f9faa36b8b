// Commits and the snapshot provenance register, through the command path: the snapshots a
// committed sidecar names are published, and a register that cannot be used stops the write.

#include <gtest/gtest.h>

#include "receipts/receipt_command_fixture.h"
#include "platform/app_folders.h"
#include "fs/handle_open.h"
#include "snapshots/snapshot_name.h"
#include "support/provenance_files.h"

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
  Json on_disk() const { return kestrova::testing::register_json(register_path()); }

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

// A text the validator accepts but the reference audit cannot read completely would make the
// folder opaque for good, after which no release could be proven: the commit refuses it as
// any invalid sidecar, writes nothing and leaves the register as it was.
TEST_F(CommitProvenance, TextsTheAuditCannotReadAreRefusedAsInvalidSidecars) {
  const std::string path = at("o.jpg.json");
  ASSERT_EQ(commit(path, sidecar_text(1), std::nullopt).value, committed());
  const std::string register_before = read_file(register_path());
  const std::string store = app_.app().states().photo_snapshots->root();
  const std::string own_name = snapshots::format_snapshot_name(WorkToken{"r", 1}, std::string(32, 'a'), ".jpg");
  const std::string other_receipt =
      store + "/" + snapshots::format_snapshot_name(WorkToken{"x", 1}, std::string(32, 'a'), ".jpg");
  const std::string v2 = sidecar_text(2);
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"unknown top-level member", testing::replaced(v2, "{", R"({"note":"kept by the page",)")},
      {"unknown member of the work record", testing::replaced(v2, R"("receiptId")", R"("note":1,"receiptId")")},
      {"repeated key", testing::replaced(v2, R"("schemaVersion":2)", R"("schemaVersion":2,"schemaVersion":2)")},
      {"recognition engine the audit does not know", with_value(v2, "/work/ocr/provider", "tesseract")},
      {"receipt id with spaces", with_value(v2, "/work/receiptId", "r 1")},
      {"snapshot outside the store", with_value(v2, "/work/snapshotPath", "/elsewhere/" + own_name)},
      {"snapshot of another receipt", with_value(v2, "/work/snapshotPath", other_receipt)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commit(path, c.text, 1u).value, error("METADATA_CORRUPT", "收據資料損壞或版本不支援，原始資料已保留"))
        << c.name;
  }
  EXPECT_EQ(read_file(path), sidecar_text(1));
  EXPECT_EQ(read_file(register_path()), register_before) << "the folder is not made opaque";
  EXPECT_EQ(photo_source()["opaque"], false);
  ASSERT_EQ(commit(path, v2, 1u).value, committed()) << "a readable text still commits";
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
