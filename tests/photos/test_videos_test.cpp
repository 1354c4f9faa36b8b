// list_test_videos: the two folders, the merge rule, the name and extension rules, and the
// command's answer.

#include <gtest/gtest.h>

#include "photos/photo_fixture.h"
#include "snapshots/test_videos.h"

namespace kestrova::photos_testing {
namespace {

using kestrova::testing::TempDir;
using kestrova::testing::write_file;

// Fills temporary local and resource folders with small files and checks which of them
// snapshots::list_test_videos answers, under which path, and with which error when no folder can
// be used. The tests hand over the two parent folders and expect the videos of a test_video folder
// below them. The result maps file name to full path, so a name can appear once; test_video_rows
// turns that map into rows. The last test runs the command itself over a profile folder.
TEST(TestVideoFolders, LocalFolderWinsAndOnlyVideosAreListed) {
  TempDir local_data;
  TempDir resources;
  const stdfs::path res = resources.path() / "test_video";
  const stdfs::path local = local_data.path() / "test_video";
  write_file(res / "both.mp4", "r");
  write_file(res / "only-resource.MOV", "r");
  write_file(res / "notes.txt", "r");
  // A directory with a video extension is missing from the expected map, so the name alone does
  // not make an entry a video.
  stdfs::create_directories(res / "folder.mp4");
  write_file(local / "both.mp4", "l");
  write_file(local / "clip.WebM", "l");
  write_file(local / "a.m4v", "l");
  // 255 bytes, the longest name the file system holds.
  write_file(local / (std::string(251, 'n') + ".mp4"), "255 bytes");
  write_file(local / ".mp4", "no extension");
  // The link points at a file that is listed under its own name, yet linked.mp4 is not expected:
  // links are left out rather than followed.
  stdfs::create_symlink(res / "both.mp4", local / "linked.mp4");

  auto videos = snapshots::list_test_videos(local_data.path(), resources.path());
  ASSERT_TRUE(videos) << videos.error().message;
  snapshots::TestVideoMap expected = {
      {std::string(251, 'n') + ".mp4", (local / (std::string(251, 'n') + ".mp4")).string()},
      {"a.m4v", (local / "a.m4v").string()},
      {"both.mp4", (local / "both.mp4").string()},
      {"clip.WebM", (local / "clip.WebM").string()},
      {"only-resource.MOV", (res / "only-resource.MOV").string()},
  };
  EXPECT_EQ(*videos, expected);

  Json rows = snapshots::test_video_rows(*videos);
  ASSERT_EQ(rows.size(), expected.size());
  // Names come in byte order, so a.m4v is row 0 and both.mp4, with its local path, is row 1.
  EXPECT_EQ(rows[1].dump(), Json({{"name", "both.mp4"}, {"path", (local / "both.mp4").string()}}).dump());
}

TEST(TestVideoFolders, LocalFolderIsCreatedAndLinkedOrMissingFoldersAreSkipped) {
  TempDir local_data;
  TempDir elsewhere;
  write_file(elsewhere.path() / "test_video" / "x.mp4", "x");
  TempDir resources;
  stdfs::create_directory_symlink(elsewhere.path() / "test_video", resources.path() / "test_video");

  // Neither deep nor deep/app exists yet, so the call has to create the missing parents along with
  // test_video.
  auto videos = snapshots::list_test_videos(local_data.path() / "deep" / "app", resources.path());
  ASSERT_TRUE(videos);
  EXPECT_TRUE(videos->empty()) << "a linked resource folder is not listed";
  EXPECT_TRUE(stdfs::is_directory(local_data.path() / "deep" / "app" / "test_video"));

  EXPECT_EQ(snapshots::list_test_videos(std::nullopt, std::nullopt).error(),
            CommandError("RUNTIME_UNAVAILABLE", "測試影片目錄無法取得"));
  write_file(local_data.path() / "file", "not a folder");
  EXPECT_EQ(snapshots::list_test_videos(local_data.path() / "file", std::nullopt).error(),
            CommandError("DIRECTORY_CREATE_FAILED", "測試影片目錄無法建立"));
}

TEST(TestVideoFolders, AtMostAThousandEntriesAreReadPerFolder) {
  TempDir local_data;
  const stdfs::path local = local_data.path() / "test_video";
  // 1100 distinct names put the folder 100 over the limit; the empty files count as videos, since
  // 1000 are still answered.
  for (int i = 0; i < 1100; ++i) write_file(local / ("v" + std::to_string(i) + ".mp4"), "");
  auto videos = snapshots::list_test_videos(local_data.path(), std::nullopt);
  ASSERT_TRUE(videos);
  EXPECT_EQ(videos->size(), 1000u);
}

using TestVideoCommandTest = PhotoCommandTest;

TEST_F(TestVideoCommandTest, AnswersTheLocalFolderThroughTheCommandPath) {
  const stdfs::path local = profile() / "state" / "com.tallmarsh.app" / "test_video";
  write_file(local / "demo.mp4", "v");
  Answer answer = app().call("list_test_videos", {{"diagnosticOperationId", "videos"}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, Json::array({Json{{"name", "demo.mp4"}, {"path", (local / "demo.mp4").string()}}}));
}

}  // namespace
}  // namespace kestrova::photos_testing
