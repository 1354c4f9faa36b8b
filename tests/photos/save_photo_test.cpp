// save_photo through the command path: targets, refusals, links, both byte forms, write
// sessions and the provenance register.

#include <gtest/gtest.h>

#include "photos/photo_fixture.h"

namespace kestrova::photos_testing {
namespace {

using kestrova::testing::read_file;
using kestrova::testing::write_file;

// Sends save_photo requests and checks both the answer and what is left on disk. A successful save
// is compared with the record built by saved; a refusal is compared with an exact code and
// message, and files around the target are read again to show that they kept their content. Later
// tests cover malformed byte arguments, which fail in another form than the command's own errors,
// then write ids, and the register entries that a sidecar-named target changes.
const std::string kPhotoExists = "目標檔案已存在且未允許覆蓋";
const std::string kIsFolder = "目標路徑是資料夾，不是檔案";
const std::string kNotAllowed = "目標資料夾不在允許的儲存範圍內，請先選擇或建立儲存資料夾";
const std::string kNotRegular = "目標檔案不是一般檔案，原始資料已保留";
const std::string kStoreNotWritable = "處理影像不可覆寫";

using SaveTest = PhotoCommandTest;

// Keys go in here in the order the answer must have, since one test also compares the dumped text.
Json saved(const std::string& path, const std::string& name, bool overwritten) {
  return Json{{"absolutePath", path}, {"fileName", name}, {"overwritten", overwritten}};
}

TEST_F(SaveTest, NewPhotoIsWrittenAndDescribed) {
  Answer answer = save(at("a.jpg"), byte_array("jpeg bytes"), false);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, saved(at("a.jpg"), "a.jpg", false));
  EXPECT_EQ(answer.value.dump(), saved(at("a.jpg"), "a.jpg", false).dump()) << "key order";
  EXPECT_EQ(read_file(at("a.jpg")), "jpeg bytes");
}

TEST_F(SaveTest, OverwriteIsRefusedUnlessAllowed) {
  saved_photo("a.jpg", "old");
  EXPECT_EQ(save(at("a.jpg"), byte_array("new"), false).value, error_record("PHOTO_WRITE_FAILED", kPhotoExists));
  EXPECT_EQ(read_file(at("a.jpg")), "old");

  Answer replaced = save(at("a.jpg"), byte_array("new"), true);
  ASSERT_TRUE(replaced.ok) << replaced.value.dump();
  EXPECT_EQ(replaced.value, saved(at("a.jpg"), "a.jpg", true));
  EXPECT_EQ(read_file(at("a.jpg")), "new");

  // overwritten reports what happened, not the flag passed: allowed, but with no earlier file, it
  // is false.
  Answer fresh = save(at("b.jpg"), byte_array("b"), true);
  ASSERT_TRUE(fresh.ok);
  EXPECT_FALSE(fresh.value["overwritten"].get<bool>()) << "nothing was there";
}

TEST_F(SaveTest, MissingSubFoldersAreCreated) {
  // Neither 2026 nor 12 exists yet; the save makes both.
  Answer answer = save(at("2026/12/a.png"), byte_array("png"), false);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(read_file(at("2026/12/a.png")), "png");
}

TEST_F(SaveTest, RefusedTargetsLeaveEverythingAsItWas) {
  stdfs::create_directories(at("folder.jpg"));
  write_file(outside("secret.jpg"), "outside");
  // A path through escape looks as if it were inside the save folder but leads out of it.
  stdfs::create_directory_symlink(outside(""), at("escape"));
  stdfs::create_symlink(outside("secret.jpg"), at("link.jpg"));
  stdfs::create_directory_symlink(at("folder.jpg"), at("dirlink.jpg"));
  // The target does not exist, so a save that followed this link would create missing.jpg outside;
  // its absence is checked at the end.
  stdfs::create_symlink(outside("missing.jpg"), at("dangling.jpg"));
  write_file(at("real.jpg"), "real");
  // Both ends are in the allowed folder, so the refusal is about the link itself and has a
  // different code and message from the links that lead out.
  stdfs::create_symlink(at("real.jpg"), at("inner-link.jpg"));

  struct Case {
    std::string name;
    std::string path;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"a folder at the name", at("folder.jpg"), error_record("INVALID_ARGUMENT", kIsFolder)},
      {"a link to a folder at the name", at("dirlink.jpg"), error_record("INVALID_ARGUMENT", kIsFolder)},
      {"a link to a file inside at the name", at("inner-link.jpg"), error_record("INVALID_ARGUMENT", kNotRegular)},
      {"a link to a file outside at the name", at("link.jpg"), error_record("DIRECTORY_NOT_ALLOWED", kNotAllowed)},
      {"a dangling link at the name", at("dangling.jpg"), error_record("DIRECTORY_NOT_ALLOWED", kNotAllowed)},
      {"a link in the path to outside", at("escape/x.jpg"), error_record("DIRECTORY_NOT_ALLOWED", kNotAllowed)},
      {"outside the allowed folders", outside("x.jpg"), error_record("DIRECTORY_NOT_ALLOWED", kNotAllowed)},
      {"a relative path", "photos/x.jpg", error_record("INVALID_ARGUMENT", "路徑必須是絕對路徑")},
      {"a parent component", at("sub/../x.jpg"), error_record("INVALID_ARGUMENT", "路徑不得包含 ..")},
      {"an empty path", "", error_record("INVALID_ARGUMENT", "路徑不可為空")},
      {"inside the processing-image folder", store_root() + "/snapshot-a-1-x.jpg",
       error_record("INVALID_ARGUMENT", kStoreNotWritable)},
      {"the processing-image folder itself", store_root(), error_record("INVALID_ARGUMENT", kStoreNotWritable)},
  };
  for (const auto& c : cases) {
    // Permission to overwrite must not loosen any of these refusals, so both settings expect the
    // same answer.
    for (bool overwrite : {false, true}) {
      Answer answer = save(c.path, byte_array("x"), overwrite);
      EXPECT_FALSE(answer.ok) << c.name;
      EXPECT_EQ(answer.value, c.expected) << c.name << " overwrite=" << overwrite;
    }
  }
  EXPECT_EQ(read_file(outside("secret.jpg")), "outside");
  EXPECT_FALSE(stdfs::exists(outside("x.jpg")));
  EXPECT_FALSE(stdfs::exists(outside("missing.jpg")));
  EXPECT_TRUE(stdfs::is_symlink(at("link.jpg")));
  EXPECT_TRUE(stdfs::is_symlink(at("inner-link.jpg")));
  EXPECT_EQ(read_file(at("real.jpg")), "real");
  // The two cases aimed at the processing-image folder must leave no file in it, not even a
  // temporary one.
  EXPECT_TRUE(stdfs::is_empty(store_root()));
}

TEST_F(SaveTest, BothByteFormsWriteTheSameBytes) {
  // 70000 is 273 full runs of 0..255 plus 112 bytes, so each byte value is written in both forms.
  const std::string bytes = sample_bytes(70000);
  ASSERT_TRUE(save(at("array.jpg"), byte_array(bytes), false).ok);
  ASSERT_TRUE(save(at("value.jpg"), byte_value(bytes), false).ok);
  EXPECT_EQ(read_file(at("array.jpg")), bytes);
  EXPECT_EQ(read_file(at("value.jpg")), bytes);

  // An empty array saves a file of length zero, which read_photo_bytes would then refuse.
  ASSERT_TRUE(save(at("empty.jpg"), Json::array(), false).ok) << "an empty photo is the caller's business";
  EXPECT_EQ(read_file(at("empty.jpg")), "");
}

TEST_F(SaveTest, MalformedBytesAreRefusedByTheFrame) {
  // 256 and -1 fall outside a byte, 1.0 is a floating-point number even though its value is whole,
  // and the last two are a plain string and a $bytes object holding a number.
  for (const Json& bad : {Json::array({1, 256}), Json::array({-1}), Json::array({1.0}), Json("AAEC"),
                          Json::object({{"$bytes", 1}})}) {
    Answer answer = save(at("bad.jpg"), bad, false);
    EXPECT_FALSE(answer.ok) << bad.dump();
    // The error is plain text naming the argument, where the command's own refusals are records
    // with a code.
    ASSERT_TRUE(answer.value.is_string()) << answer.value.dump();
    EXPECT_NE(answer.value.get<std::string>().find("`bytes`"), std::string::npos) << answer.value.dump();
  }
  EXPECT_FALSE(stdfs::exists(at("bad.jpg")));
}

TEST_F(SaveTest, WriteSessionsAndOneShotLocks) {
  std::string write_id = begin_write();
  Answer inside = save(at("s.jpg"), byte_array("s"), false, write_id);
  EXPECT_TRUE(inside.ok) << inside.value.dump();
  end_write(write_id);
  // An ended id is refused and not treated as a save without a session; the same path then
  // succeeds once the id is left out.
  EXPECT_EQ(save(at("t.jpg"), byte_array("t"), false, write_id).value,
            error_record("STORAGE_OWNER_CHANGED", "收據寫入權限已結束，請重新開始操作"));
  EXPECT_FALSE(stdfs::exists(at("t.jpg")));
  EXPECT_TRUE(save(at("t.jpg"), byte_array("t"), false).ok);
}

TEST_F(SaveTest, FolderBecomesASourceAndSidecarNamedTargetsPublishTheirReferences) {
  std::string photo = saved_photo("r.jpg");
  std::string snap = snapshot_of(photo, "r1", 1);
  ASSERT_FALSE(snap.empty());
  Json before = register_tree();
  ASSERT_EQ(before["snapshots"].size(), 1u);
  EXPECT_EQ(before["snapshots"][0]["publication"], "neverAttempted");

  // A target named like a sidecar (in any letter case) is read for snapshot references.
  std::string sidecar = R"({"retiredSnapshots":[")" + snap + R"("]})";
  Answer answer = save(at("r.jpg.JSON"), byte_value(sidecar), false);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(register_tree()["snapshots"][0]["publication"], "published");
  // The reference in the text could be read, so the folder is not marked opaque.
  EXPECT_EQ(register_tree()["sources"][0]["opaque"], false);

  // A photo target is not read, even when its bytes look like a sidecar.
  std::string photo2 = saved_photo("s.jpg");
  std::string snap2 = snapshot_of(photo2, "s1", 1);
  ASSERT_TRUE(save(at("t.jpg"), byte_value(R"({"retiredSnapshots":[")" + snap2 + R"("]})"), false).ok);
  // Entry 1 is the second snapshot; the same kind of text under a .jpg name leaves it unpublished.
  EXPECT_EQ(register_tree()["snapshots"][1]["publication"], "neverAttempted");
}

}  // namespace
}  // namespace kestrova::photos_testing
