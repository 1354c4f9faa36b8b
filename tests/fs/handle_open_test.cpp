// Opening by handle on real folders: links are never followed where the rules say so, and
// nothing but a regular file is ever opened as a file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs/fs_test_helpers.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "support/temp_dir.h"

namespace kestrova::fs {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;

class HandleOpen : public ::testing::Test {
 protected:
  // The canonical form matters because open_directory_nofollow refuses a link at any level. With a
  // temporary folder below a link, even the cases that should open would fail.
  std::string real() const { return *canonical_path(tmp.path().string()); }
  TempDir tmp;
};

TEST_F(HandleOpen, DirectoryNofollowRefusesBadPaths) {
  stdfs::create_directories(tmp / "a");
  struct Case {
    std::string path;
    IoErrorKind kind;
  };
  // The second and third paths would lead to the existing folder "a", so their InvalidInput comes
  // from the ".." and "." in the text and not from a missing folder.
  const std::vector<Case> cases = {
      {"relative/path", IoErrorKind::InvalidInput},
      {real() + "/a/../a", IoErrorKind::InvalidInput},
      {real() + "/./a", IoErrorKind::InvalidInput},
      {real() + "/missing", IoErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    auto opened = open_directory_nofollow(c.path);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().kind, c.kind) << c.path;
  }
  EXPECT_TRUE(open_directory_nofollow(real() + "/a"));
  // The root has no names to walk through and is still a valid folder to open.
  EXPECT_TRUE(open_directory_nofollow("/"));
}

TEST_F(HandleOpen, LinkAnywhereOnThePathIsRefused) {
  stdfs::create_directories(tmp / "target/inner");
  stdfs::create_directory_symlink(tmp / "target", tmp / "link");
  // The link is tried as the last name and then as a middle one. The final check opens the same
  // inner folder by its real path, which shows that the link alone caused the refusals.
  EXPECT_FALSE(open_directory_nofollow(real() + "/link"));
  EXPECT_FALSE(open_directory_nofollow(real() + "/link/inner"));
  EXPECT_TRUE(open_directory_nofollow(real() + "/target/inner"));
}

TEST_F(HandleOpen, PathMatchesHandleDetectsASwappedFolder) {
  stdfs::create_directories(tmp / "d");
  auto held = open_directory_nofollow(real() + "/d");
  ASSERT_TRUE(held);
  EXPECT_TRUE(path_matches_handle(real() + "/d", held->get()));
  stdfs::rename(tmp / "d", tmp / "d.old");
  stdfs::create_directories(tmp / "d");
  // The handle stays with the folder it was opened on, now "d.old", while the path leads to the
  // new "d". Comparing names would miss this.
  EXPECT_FALSE(path_matches_handle(real() + "/d", held->get()));
  EXPECT_TRUE(path_matches_handle(real() + "/d.old", held->get()));
}

TEST_F(HandleOpen, ChainCreatesMissingLevelsOnlyWhenAsked) {
  const std::string wanted = real() + "/x/y/z";
  // With the flag off, the missing chain is reported as NotFound and not even its first level may
  // appear on disk.
  auto absent = open_or_create_directory_chain(wanted, false);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, IoErrorKind::NotFound);
  EXPECT_FALSE(stdfs::exists(tmp / "x"));

  auto made = open_or_create_directory_chain(wanted, true);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(made->canonical, wanted);
  EXPECT_TRUE(stdfs::is_directory(tmp / "x/y/z"));
  // The returned handle and the returned path have to name the same folder, since callers may go
  // on with either.
  EXPECT_TRUE(path_matches_handle(wanted, made->handle.get()));

  auto again = open_or_create_directory_chain(wanted, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->canonical, wanted);
}

TEST_F(HandleOpen, ChainResolvesALinkInTheExistingPart) {
  stdfs::create_directories(tmp / "real/base");
  stdfs::create_directory_symlink(tmp / "real", tmp / "alias");
  // Unlike open_directory_nofollow, the chain follows a link among the existing upper levels. The
  // result names the real place: "alias/base/new" becomes "real/base/new".
  auto made = open_or_create_directory_chain(real() + "/alias/base/new", true);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(made->canonical, real() + "/real/base/new");
  EXPECT_TRUE(stdfs::is_directory(tmp / "real/base/new"));
}

TEST_F(HandleOpen, ChainNeverFollowsALinkAtTheLastName) {
  stdfs::create_directories(tmp / "elsewhere");
  stdfs::create_directories(tmp / "parent");
  // The link leads to an existing folder, so following it would succeed. It is refused both when
  // only opening and when creation is allowed.
  stdfs::create_directory_symlink(tmp / "elsewhere", tmp / "parent/last");
  EXPECT_FALSE(open_or_create_directory_chain(real() + "/parent/last", false));
  EXPECT_FALSE(open_or_create_directory_chain(real() + "/parent/last", true));
}

TEST_F(HandleOpen, ChainRefusesBadPaths) {
  // "/" is refused here although open_directory_nofollow accepts it.
  for (const std::string bad : {"relative", "/", "/a/../b"}) {
    auto chain = open_or_create_directory_chain(bad, true);
    ASSERT_FALSE(chain) << bad;
    EXPECT_EQ(chain.error().kind, IoErrorKind::InvalidInput) << bad;
  }
}

TEST_F(HandleOpen, OnlyRegularFilesOpen) {
  write_file(tmp / "plain", "x");
  write_file(tmp / "twice", "y");
  stdfs::create_hard_link(tmp / "twice", tmp / "twice-2");
  stdfs::create_symlink(tmp / "plain", tmp / "link");
  stdfs::create_directories(tmp / "folder");
  auto dir = open_directory_nofollow(real());
  ASSERT_TRUE(dir);

  struct Case {
    std::string name;
    bool entry_opens;
    bool regular_single_opens;
  };
  // The two functions differ only for "twice": a file with two hard links opens as an entry but
  // not as a regular file with a single name. "a/b" and ".." fail in both, as the name must be one
  // plain level below the folder handle.
  const std::vector<Case> cases = {
      {"plain", true, true},
      {"twice", true, false},
      {"link", false, false},
      {"folder", false, false},
      {"missing", false, false},
      {"a/b", false, false},
      {"..", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_entry_nofollow(dir->get(), c.name).has_value(), c.entry_opens) << c.name;
    EXPECT_EQ(open_regular_file_at(dir->get(), c.name).has_value(), c.regular_single_opens) << c.name;
  }
  // The kinds keep an unsuitable object apart from an absent one: a second hard link or a symlink
  // gives InvalidInput, a missing name NotFound.
  EXPECT_EQ(open_regular_file_at(dir->get(), "twice").error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(open_regular_file_at(dir->get(), "link").error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(open_regular_file_at(dir->get(), "missing").error().kind, IoErrorKind::NotFound);
}

TEST_F(HandleOpen, AFifoIsNeitherOpenedNorWaitedFor) {
  testing::make_fifo(tmp / "pipe");
  testing::OpenWatch watch(tmp / "pipe");
  // A blocking open of the pipe would never return without a writer, so the attempt runs in a
  // child with a limit of 10 seconds. Codes 2 to 4 tell which step went wrong.
  auto outcome = testing::run_in_child(
      [&] {
        auto dir = open_directory_nofollow(real());
        if (!dir) return 2;
        auto opened = open_regular_file_at(dir->get(), "pipe");
        if (opened || opened.error().kind != IoErrorKind::InvalidInput) return 3;
        auto entry = open_entry_nofollow(dir->get(), "pipe");
        return entry ? 4 : 0;
      },
      std::chrono::seconds(10));
  ASSERT_TRUE(outcome.exited) << "child ended by signal " << outcome.signal;
  EXPECT_EQ(outcome.code, 0);
  // Has to be asked before the real open below, which would otherwise be seen here.
  EXPECT_FALSE(watch.saw_open());

  // The watch does see a real open.
  UniqueFd opened(::open((tmp / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // O_NONBLOCK lets this open return although the pipe has no writer.
  ASSERT_TRUE(opened);
  EXPECT_TRUE(watch.saw_open());
}

TEST_F(HandleOpen, OpenFileAtNeverFollowsALinkAndNeverWaitsOnAFifo) {
  write_file(tmp / "file", "x");
  stdfs::create_symlink(tmp / "file", tmp / "link");
  testing::make_fifo(tmp / "pipe");
  auto dir = open_directory_nofollow(real());
  ASSERT_TRUE(dir);
  struct Case {
    const char* name;
    int flags;
    bool opens;
    IoErrorKind kind;  // when refused
  };
  // A link is refused with O_CREAT as well, where following it would open the target for writing.
  // O_CREAT with O_EXCL on the existing "file" must report AlreadyExists instead of opening it.
  // The kind in the first row is never compared.
  const std::vector<Case> cases = {
      {"file", O_RDONLY, true, {}},
      {"link", O_RDONLY, false, IoErrorKind::InvalidInput},
      {"link", O_WRONLY | O_CREAT, false, IoErrorKind::InvalidInput},
      {"missing", O_RDONLY, false, IoErrorKind::NotFound},
      {"file", O_WRONLY | O_CREAT | O_EXCL, false, IoErrorKind::AlreadyExists},
      {"a/b", O_RDONLY, false, IoErrorKind::InvalidInput},
      {"..", O_RDONLY, false, IoErrorKind::InvalidInput},
  };
  for (const auto& c : cases) {
    auto opened = open_file_at(dir->get(), c.name, c.flags);
    ASSERT_EQ(opened.has_value(), c.opens) << c.name << " flags " << c.flags;
    if (!c.opens) {
      EXPECT_EQ(opened.error().kind, c.kind) << c.name << " flags " << c.flags;
    }
  }

  // Opened for reading, a FIFO without a writer answers at once.
  auto outcome = testing::run_in_child(
      [&] { return open_file_at(dir->get(), "pipe", O_RDONLY) ? 0 : 2; }, std::chrono::seconds(10));
  // Unlike open_regular_file_at, this function does open the pipe; the point is that it returns
  // without waiting.
  ASSERT_TRUE(outcome.exited) << "child ended by signal " << outcome.signal;
  EXPECT_EQ(outcome.code, 0);

  // A new file gets the mode asked for, and the descriptor does not survive an exec.
  auto made = open_file_at(dir->get(), "made", O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(made) << made.error().text;
  struct stat st {};
  ASSERT_EQ(::fstat(made->get(), &st), 0);
  // A usual umask such as 022 clears only group and other bits, so 0600 comes through unchanged.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(::fcntl(made->get(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(HandleOpen, FileIdentityCarriesDeviceInodeAndBirthTime) {
  stdfs::create_directories(tmp / "d");
  auto dir = open_directory_nofollow(real() + "/d");
  ASSERT_TRUE(dir);
  auto identity = file_identity(dir->get());
  ASSERT_TRUE(identity) << identity.error().text;
  struct stat st {};
  // The expected device and inode come from a separate lookup by path, not from the handle under
  // test.
  ASSERT_EQ(::stat((tmp / "d").c_str(), &st), 0);
  EXPECT_EQ(identity->device, st.st_dev);
  EXPECT_EQ(identity->fileId, st.st_ino);
  EXPECT_TRUE(identity->is_valid());
  EXPECT_NE(identity->createdNanos, "0");

  // A folder made anew under the same name is another folder.
  stdfs::remove(tmp / "d");
  stdfs::create_directories(tmp / "d");
  auto again = open_directory_nofollow(real() + "/d");
  ASSERT_TRUE(again);
  // `dir` still holds the removed folder, so its inode number is not yet free for reuse and the
  // new folder differs in more than its birth time.
  EXPECT_NE(*file_identity(again->get()), *identity);
}

}  // namespace
}  // namespace kestrova::fs
