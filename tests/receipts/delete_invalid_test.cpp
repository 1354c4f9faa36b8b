// delete_invalid_receipt through the command path: what goes, what stays, and the refusals.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "receipts/receipt_command_fixture.h"

namespace kestrova::receipts {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::read_file;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;
using testing::ReceiptCommandTest;

// Each case lays out real files, calls the command through the fixture's remove(), then checks
// both the answer and what is left on disk. The photo's path is the sidecar's path without its
// ".json" ending. Taken together the cases pin an order: the path is checked, then the photo is
// removed, then the sidecar, so a failure partway leaves the later file in place. Success answers
// JSON null, and a refusal or failure answers a code with a message.
const Json kDeleteFailed = Json{{"code", "PHOTO_DELETE_FAILED"}, {"message", "無法刪除收據資料"}};

class DeleteInvalidReceipt : public ReceiptCommandTest {};

TEST_F(DeleteInvalidReceipt, RemovesWhicheverOfPhotoAndSidecarExists) {
  // The four passes share one folder, so each starts from the empty state the previous one left.
  // The first pass has neither file and must still answer null.
  for (bool photo : {false, true}) {
    for (bool sidecar : {false, true}) {
      if (photo) write_file(at("p.jpg"), "photo");
      if (sidecar) write_file(at("p.jpg.json"), "{broken");
      EXPECT_EQ(remove(at("p.jpg.json")).value, Json(nullptr)) << photo << sidecar;
      EXPECT_FALSE(stdfs::exists(at("p.jpg")));
      EXPECT_FALSE(stdfs::exists(at("p.jpg.json")));
    }
  }
  EXPECT_EQ(remove(at("no-such-folder/p.jpg.json")).value, Json(nullptr));
}

TEST_F(DeleteInvalidReceipt, RemovesLinksNotTheirTargets) {
  TempDir outside;
  write_file(outside / "kept.jpg", "outside photo");
  write_file(outside / "kept.json", "outside sidecar");
  write_file(at("inside.json"), "inside sidecar");
  ASSERT_EQ(::symlink((outside / "kept.jpg").c_str(), at("l.jpg").c_str()), 0);
  // This target lies inside the photo folder so that the sidecar path passes the folder check. The
  // photo link above points outside and is still removed, so its target does not cause a refusal.
  ASSERT_EQ(::symlink(at("inside.json").c_str(), at("l.jpg.json").c_str()), 0);
  EXPECT_EQ(remove(at("l.jpg.json")).value, Json(nullptr));
  EXPECT_FALSE(stdfs::is_symlink(at("l.jpg")));
  EXPECT_FALSE(stdfs::is_symlink(at("l.jpg.json")));
  EXPECT_EQ(read_file(outside / "kept.jpg"), "outside photo");
  EXPECT_EQ(read_file(at("inside.json")), "inside sidecar");

  // A sidecar path that resolves outside the allowed folders is refused as a whole.
  write_file(at("m.jpg"), "photo");
  ASSERT_EQ(::symlink((outside / "kept.json").c_str(), at("m.jpg.json").c_str()), 0);
  EXPECT_EQ(remove(at("m.jpg.json")).value,
            (Json{{"code", "FILE_NOT_ALLOWED"}, {"message", "該檔案不在應用程式允許的範圍內"}}));
  // The photo is a plain file in the allowed folder, yet it stays because the refusal comes before
  // the photo step.
  EXPECT_TRUE(stdfs::exists(at("m.jpg")));
  EXPECT_TRUE(stdfs::is_symlink(at("m.jpg.json")));
  EXPECT_EQ(read_file(outside / "kept.json"), "outside sidecar");

  // A dangling companion reports no metadata: it stays, the sidecar still goes.
  ASSERT_EQ(::symlink((outside / "gone.jpg").c_str(), at("d.jpg").c_str()), 0);
  write_file(at("d.jpg.json"), "{}");
  EXPECT_EQ(remove(at("d.jpg.json")).value, Json(nullptr));
  // exists() follows the link and would be false here whether or not the link stayed, so the link
  // itself is tested.
  EXPECT_TRUE(stdfs::is_symlink(at("d.jpg")));
  EXPECT_FALSE(stdfs::exists(at("d.jpg.json")));
}

TEST_F(DeleteInvalidReceipt, NeverRemovesAFolder) {
  stdfs::create_directories(at("f.jpg/inner"));
  write_file(at("f.jpg.json"), "{}");
  EXPECT_EQ(remove(at("f.jpg.json")).value, kDeleteFailed);
  EXPECT_TRUE(stdfs::is_directory(at("f.jpg/inner")));
  EXPECT_TRUE(stdfs::exists(at("f.jpg.json"))) << "the sidecar stays when its photo could not be removed";

  // An empty folder, which std::filesystem::remove would delete, so the sidecar step has to refuse
  // folders by their type.
  stdfs::create_directories(at("g.jpg.json"));
  write_file(at("g.jpg"), "photo");
  EXPECT_EQ(remove(at("g.jpg.json")).value, kDeleteFailed);
  EXPECT_TRUE(stdfs::is_directory(at("g.jpg.json")));
  EXPECT_FALSE(stdfs::exists(at("g.jpg"))) << "the photo went before the sidecar was tried";
}

TEST_F(DeleteInvalidReceipt, RefusalsComeBeforeAnyRemoval) {
  TempDir outside;
  write_file(outside / "o.jpg", "photo");
  write_file(outside / "o.jpg.json", "{}");
  write_file(at("upper.jpg"), "photo");
  write_file(at("upper.jpg.JSON"), "{}");
  const Json not_sidecar = Json{{"code", "INVALID_ARGUMENT"}, {"message", "僅接受收據 sidecar（.json）路徑"}};
  const Json not_allowed = Json{{"code", "FILE_NOT_ALLOWED"}, {"message", "該檔案不在應用程式允許的範圍內"}};
  struct Case {
    std::string path;
    Json answer;
  };
  // The suffix match is case-sensitive, and a bare ".json" has no name in front of it, so both are
  // refused as sidecar paths.
  const std::vector<Case> cases = {
      {at("upper.jpg.JSON"), not_sidecar},
      {at("upper.jpg"), not_sidecar},
      {at(".json"), not_sidecar},
      {(outside / "o.jpg").string(), not_sidecar},  // the extension is checked first
      {(outside / "o.jpg.json").string(), not_allowed},
      {"relative/o.jpg.json", Json{{"code", "INVALID_ARGUMENT"}, {"message", "路徑必須是絕對路徑"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(remove(c.path).value, c.answer) << c.path;
  // The files behind the refused paths really exist, so a removal that ran ahead of its check
  // would show here.
  EXPECT_TRUE(stdfs::exists(outside / "o.jpg"));
  EXPECT_TRUE(stdfs::exists(outside / "o.jpg.json"));
  EXPECT_TRUE(stdfs::exists(at("upper.jpg")));
  EXPECT_TRUE(stdfs::exists(at("upper.jpg.JSON")));
}

}  // namespace
}  // namespace kestrova::receipts
