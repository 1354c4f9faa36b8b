// Listing a folder by handle: every name but "." and "..", the kind where the file system
// gives it, and the held handle left open and usable.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "fs/folder_listing.h"
#include "fs/fs_test_helpers.h"
#include "fs/unique_fd.h"
#include "support/temp_dir.h"

namespace kestrova::fs {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;

UniqueFd open_folder(const stdfs::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Every name of the listing with its reported kind; fails the test on a read error.
std::map<std::string, std::optional<ObjectKind>> list_all(int dir) {
  std::map<std::string, std::optional<ObjectKind>> seen;
  auto listing = FolderListing::open(dir);
  EXPECT_TRUE(listing.has_value());
  if (!listing) return seen;
  while (true) {
    auto item = listing->next();
    EXPECT_TRUE(item.has_value());
    if (!item || !*item) return seen;
    EXPECT_TRUE(seen.emplace(std::string((*item)->name), (*item)->kind).second) << (*item)->name;
  }
}

TEST(FolderListing, ListsEveryNameWithItsKindWithoutOpeningOrFollowing) {
  TempDir tmp;
  write_file(tmp / "plain", "x");
  stdfs::create_directory(tmp / "sub");
  write_file(tmp / "sub" / "inner", "y");
  stdfs::create_symlink(tmp / "sub", tmp / "link");
  testing::make_fifo(tmp / "pipe");
  testing::OpenWatch pipe_watch(tmp / "pipe");

  auto dir = open_folder(tmp.path());
  ASSERT_TRUE(dir);
  const auto seen = list_all(dir.get());

  struct Case {
    std::string name;
    ObjectKind kind;
  };
  const Case cases[] = {
      {"plain", ObjectKind::Regular},
      {"sub", ObjectKind::Directory},
      {"link", ObjectKind::Symlink},
      {"pipe", ObjectKind::Other},
  };
  EXPECT_EQ(seen.size(), std::size(cases));  // no ".", "..", nor anything from inside "sub"
  for (const auto& c : cases) {
    auto found = seen.find(c.name);
    ASSERT_NE(found, seen.end()) << c.name;
    // A file system may leave the kind out; when it gives one it must be right.
    if (found->second) {
      EXPECT_EQ(*found->second, c.kind) << c.name;
    }
  }
  EXPECT_FALSE(pipe_watch.saw_open());
}

TEST(FolderListing, EmptyFolderEndsAtOnceAndStaysEnded) {
  TempDir tmp;
  auto dir = open_folder(tmp.path());
  ASSERT_TRUE(dir);
  auto listing = FolderListing::open(dir.get());
  ASSERT_TRUE(listing.has_value());
  for (int i = 0; i < 2; ++i) {
    auto item = listing->next();
    ASSERT_TRUE(item.has_value());
    EXPECT_FALSE(item->has_value());
  }
}

TEST(FolderListing, LeavesTheHeldHandleOpenAndUnmoved) {
  TempDir tmp;
  write_file(tmp / "a", "1");
  write_file(tmp / "b", "2");
  auto dir = open_folder(tmp.path());
  ASSERT_TRUE(dir);
  const auto first = list_all(dir.get());
  {
    // A listing moved into another and dropped half way closes only its own description.
    auto listing = FolderListing::open(dir.get());
    ASSERT_TRUE(listing.has_value());
    ASSERT_TRUE(listing->next().has_value());
    FolderListing moved = std::move(*listing);
    ASSERT_TRUE(moved.next().has_value());
  }
  EXPECT_NE(::fcntl(dir.get(), F_GETFD), -1);
  EXPECT_EQ(::lseek(dir.get(), 0, SEEK_CUR), 0);
  EXPECT_EQ(list_all(dir.get()), first);
  EXPECT_EQ(first.size(), 2u);
}

TEST(FolderListing, RefusesHandlesThatAreNotFolders) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  UniqueFd file(::open((tmp / "file").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  struct Case {
    const char* what;
    int fd;
    int os_code;
  };
  const Case cases[] = {
      {"regular file", file.get(), ENOTDIR},
      {"closed handle", 9999, EBADF},
  };
  for (const auto& c : cases) {
    auto listing = FolderListing::open(c.fd);
    ASSERT_FALSE(listing.has_value()) << c.what;
    EXPECT_EQ(listing.error().os_code, c.os_code) << c.what;
  }
}

}  // namespace
}  // namespace kestrova::fs
