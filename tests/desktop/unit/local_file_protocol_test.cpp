#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "desktop/local_file_protocol.h"
#include "support/temp_dir.h"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(LocalFileScope, ResolvesBothTestVideoFolders) {
  std::vector<std::string> patterns = {"$RESOURCE/test_video/*", "$APPLOCALDATA/test_video/*"};
  auto both = resolve_local_file_scope(patterns, fs::path("/opt/app"), fs::path("/home/u/.local/state/id"));
  EXPECT_EQ(both, (std::vector<fs::path>{"/opt/app/test_video", "/home/u/.local/state/id/test_video"}));
  auto local_only = resolve_local_file_scope(patterns, std::nullopt, fs::path("/s/id"));
  EXPECT_EQ(local_only, (std::vector<fs::path>{"/s/id/test_video"}));
  std::vector<std::string> odd = {"$HOME/test_video/*", "$RESOURCE/test_video", "$RESOURCE//*", "/abs/*"};
  EXPECT_TRUE(resolve_local_file_scope(odd, fs::path("/r"), fs::path("/l")).empty());
}

TEST(LocalFileUrl, DecodesOnlyLocalFileUrlsOnLocalhost) {
  struct Case {
    std::string_view url;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"http://asset.localhost/%2Fhome%2Fu%2Ftest_video%2Fa%20b.mp4", "/home/u/test_video/a b.mp4"},
      {"http://asset.localhost/%2Fhome%2F%E6%B8%AC%E8%A9%A6.mp4", "/home/測試.mp4"},
      {"HTTP://ASSET.LOCALHOST/%2Fa.mp4", "/a.mp4"},
      {"http://asset.localhost//plain/path.mp4", "/plain/path.mp4"},
      {"http://asset.localhost/%2Fa.mp4?query#frag", "/a.mp4"},
      {"http://asset.localhost/relative.mp4", std::nullopt},
      {"http://asset.localhost/%2Fa%00b.mp4", std::nullopt},
      {"http://other.localhost/%2Fa.mp4", std::nullopt},
      {"https://asset.localhost/%2Fa.mp4", std::nullopt},
      {"asset://localhost/%2Fa.mp4", std::nullopt},
      {"http://asset.localhost:80/%2Fa.mp4", std::nullopt},
      {"http://u:p@asset.localhost/%2Fa.mp4", std::nullopt},
      {"kestrova://localhost/%2Fa.mp4", std::nullopt},
      {"http://127.0.0.1/%2Fa.mp4", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_file_path(c.url), c.path) << c.url;
}

class ScopedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = {dir_ / "local" / "test_video", dir_ / "resource" / "test_video"};
    write_file(scope_[0] / "clip.mp4", "0123456789");
    write_file(scope_[1] / "other.webm", "abc");
    write_file(dir_ / "local" / "secret.mp4", "secret");
    write_file(dir_ / "elsewhere" / "clip.mp4", "elsewhere");
    fs::create_directories(scope_[0] / "nested");
    write_file(scope_[0] / "nested" / "deep.mp4", "deep");
  }
  std::string in_scope(std::string_view name, int folder = 0) { return (scope_[folder] / name).string(); }

  TempDir dir_;
  std::vector<fs::path> scope_;
};

TEST_F(ScopedFileTest, ServesRegularFilesDirectlyInEitherFolder) {
  auto clip = open_scoped_file(scope_, in_scope("clip.mp4"));
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->size(), 10u);
  char first[4] = {};
  ASSERT_EQ(::pread(clip->fd(), first, 3, 0), 3);
  EXPECT_STREQ(first, "012");
  auto other = open_scoped_file(scope_, in_scope("other.webm", 1));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->size(), 3u);
}

TEST_F(ScopedFileTest, RefusesEverythingOutsideTheScope) {
  const std::string refused[] = {
      (dir_ / "local" / "secret.mp4").string(),          // beside the folder
      (dir_ / "elsewhere" / "clip.mp4").string(),        // another folder
      scope_[0].string() + "/../secret.mp4",             // climbing out
      scope_[0].string() + "/./clip.mp4",                // not the folder's own text
      scope_[0].string() + "//clip.mp4",
      in_scope("nested/deep.mp4"),                       // deeper than one level
      in_scope("nested"),                                // a folder
      scope_[0].string() + "/",
      scope_[0].string(),
      "clip.mp4",
  };
  for (const auto& path : refused) {
    auto opened = open_scoped_file(scope_, path);
    ASSERT_FALSE(opened) << path;
    EXPECT_EQ(opened.error(), LocalFileRefusal::Forbidden) << path;
  }
  auto missing = open_scoped_file(scope_, in_scope("missing.mp4"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), LocalFileRefusal::NotFound);
}

TEST_F(ScopedFileTest, RefusesLinksAndSpecialFilesWithoutHanging) {
  fs::create_symlink(dir_ / "local" / "secret.mp4", scope_[0] / "link.mp4");
  ASSERT_EQ(::mkfifo((scope_[0] / "pipe.mp4").c_str(), 0600), 0);
  for (std::string_view name : {"link.mp4", "pipe.mp4"}) {
    auto opened = open_scoped_file(scope_, in_scope(name));
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error(), LocalFileRefusal::Forbidden) << name;
  }
}

TEST_F(ScopedFileTest, ScopeFolderReplacedByALinkIsNotFollowed) {
  fs::path moved = dir_ / "moved";
  fs::rename(scope_[0], moved);
  fs::create_symlink(dir_ / "elsewhere", scope_[0]);
  EXPECT_FALSE(open_scoped_file(scope_, in_scope("clip.mp4")));
}

TEST(RangeHeader, ReadsOneByteRange) {
  using Kind = RangeRequest::Kind;
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first;
    std::uint64_t last;
  };
  const Case cases[] = {
      {std::nullopt, 100, Kind::Whole, 0, 0},
      {"bytes=0-", 100, Kind::Part, 0, 99},
      {"bytes=10-19", 100, Kind::Part, 10, 19},
      {"bytes=90-200", 100, Kind::Part, 90, 99},
      {"bytes=-30", 100, Kind::Part, 70, 99},
      {"bytes=-300", 100, Kind::Part, 0, 99},
      {" Bytes=5-5 ", 100, Kind::Part, 5, 5},
      {"bytes = 5-5", 100, Kind::Whole, 0, 0},
      {"bytes=99-", 100, Kind::Part, 99, 99},
      {"bytes=100-", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=100-200", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
      {"bytes=-5", 0, Kind::Unsatisfiable, 0, 0},
      {"bytes=20-10", 100, Kind::Whole, 0, 0},
      {"bytes=0-1,5-6", 100, Kind::Whole, 0, 0},
      {"items=0-1", 100, Kind::Whole, 0, 0},
      {"bytes=a-b", 100, Kind::Whole, 0, 0},
      {"bytes=-", 100, Kind::Whole, 0, 0},
      {"bytes=5", 100, Kind::Whole, 0, 0},
      {"bytes=99999999999999999999999-", 100, Kind::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    RangeRequest got = parse_range_header(c.header, c.size);
    std::string label = c.header ? std::string(*c.header) : "(none)";
    EXPECT_EQ(got.kind, c.kind) << label;
    if (c.kind == Kind::Part) {
      EXPECT_EQ(got.range.first, c.first) << label;
      EXPECT_EQ(got.range.last, c.last) << label;
    }
  }
}

}  // namespace
}  // namespace kestrova::platform
