// read_photo_bytes through the command path: byte-exact answers as one byte value, the size
// limits, and the allowed-folder rules.

#include <gtest/gtest.h>

#include "photos/photo_fixture.h"

namespace kestrova::photos_testing {
namespace {

using kestrova::testing::write_file;

// Calls read_photo_bytes on files made in the chosen folder and outside it, and checks either the
// returned bytes or the refusal. read sends the command and hands back the raw Answer, so a test
// can inspect both kinds; bytes_of turns a successful answer into a string for comparison. Some
// files go through save and others are written straight to disk, so the read is also exercised
// without it.
const std::string kSizeInvalid = "預覽照片不可為空且不得超過 64 MiB，原始照片已保留";
// The limit is inclusive: 67,108,864 bytes are read, one byte more is refused.
constexpr std::size_t k64MiB = 64 * 1024 * 1024;

using ReadPhotoTest = PhotoCommandTest;

Answer read(kestrova::testing::TestApp& app, const std::string& path) {
  return app.call("read_photo_bytes", {{"path", path}, {"diagnosticOperationId", "read-test"}});
}

// get_binary throws when the value is not binary, so check the answer first.
std::string bytes_of(const Answer& answer) {
  const auto& binary = answer.value.get_binary();
  return std::string(binary.begin(), binary.end());
}

TEST_F(ReadPhotoTest, SavedBytesComeBackExactlyThroughBothInputForms) {
  // 300000 is 1171 full runs of 0..255 plus 224 bytes, so every byte value occurs, zero included.
  const std::string bytes = sample_bytes(300000);
  ASSERT_TRUE(save(at("array.jpg"), byte_array(bytes), false).ok);
  ASSERT_TRUE(save(at("value.jpg"), byte_value(bytes), false).ok);
  for (const char* name : {"array.jpg", "value.jpg"}) {
    Answer answer = read(app(), at(name));
    ASSERT_TRUE(answer.ok) << name << " " << answer.value.dump().substr(0, 200);
    ASSERT_TRUE(answer.value.is_binary()) << "one byte value, not an element per byte";
    EXPECT_EQ(bytes_of(answer), bytes) << name;
  }
}

TEST_F(ReadPhotoTest, SizeLimits) {
  write_file(at("empty.jpg"), "");
  write_file(at("one.jpg"), "x");
  write_file(at("max.jpg"), std::string(k64MiB, 'm'));
  write_file(at("over.jpg"), std::string(k64MiB + 1, 'o'));

  EXPECT_EQ(read(app(), at("empty.jpg")).value, error_record("INVALID_ARGUMENT", kSizeInvalid));
  EXPECT_EQ(read(app(), at("over.jpg")).value, error_record("INVALID_ARGUMENT", kSizeInvalid));
  Answer one = read(app(), at("one.jpg"));
  ASSERT_TRUE(one.ok);
  EXPECT_EQ(bytes_of(one), "x");
  Answer max = read(app(), at("max.jpg"));
  ASSERT_TRUE(max.ok);
  EXPECT_EQ(max.value.get_binary().size(), k64MiB);
}

TEST_F(ReadPhotoTest, RefusedPaths) {
  write_file(outside("o.jpg"), "outside");
  // The link's own path lies in the allowed folder; the refusal must come from where it leads.
  stdfs::create_symlink(outside("o.jpg"), at("link.jpg"));
  stdfs::create_directories(at("folder.jpg"));
  // s.jpg really exists in the chosen folder, so the relative case shows that a bare name is not
  // looked up there.
  std::string photo = saved_photo("s.jpg");
  std::string snap = snapshot_of(photo, "s", 1);

  struct Case {
    std::string name;
    std::string path;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"outside", outside("o.jpg"), "FILE_NOT_ALLOWED"},
      {"a link to outside", at("link.jpg"), "FILE_NOT_ALLOWED"},
      {"a processing image", snap, "FILE_NOT_ALLOWED"},
      {"missing", at("missing.jpg"), "FILE_NOT_FOUND"},
      {"a folder", at("folder.jpg"), "STORAGE_UNAVAILABLE"},
      {"relative", "s.jpg", "INVALID_ARGUMENT"},
  };
  for (const auto& c : cases) {
    Answer answer = read(app(), c.path);
    EXPECT_FALSE(answer.ok) << c.name;
    ASSERT_TRUE(answer.value.is_object()) << c.name;
    EXPECT_EQ(answer.value["code"], c.code) << c.name << " " << answer.value.dump();
  }
}

}  // namespace
}  // namespace kestrova::photos_testing
