// Where the log folder is, and how it is made private under the temporary folder.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "log/log_folder.h"
#include "writer_support.h"

namespace kestrova::log {
namespace {

using namespace test;
using testing::TempDir;

// Checks how the log folder is chosen and created on a real file system. The choice falls from
// XDG_STATE_HOME to HOME to TMPDIR to /tmp, passing over a state or home value that is not an
// absolute path, and marks the last two as temporary. That mark travels in LogFolder to
// create_log_folder, where the TemporaryLogFolder tests expect both the app folder and logs to be
// real directories of the caller's own, with mode 0700.
TEST(LogFolderPath, StateFolderThenHomeThenTemporary) {
  using Env = std::map<std::string, std::optional<std::string>>;
  const struct {
    Env env;
    std::string path;
    bool temporary;
  } cases[] = {
      {{{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}, {"TMPDIR", "/t"}}, "/s/com.tallmarsh.app/logs", false},
      {{{"XDG_STATE_HOME", "relative"}, {"HOME", "/h"}, {"TMPDIR", "/t"}}, "/h/.local/state/com.tallmarsh.app/logs", false},
      {{{"XDG_STATE_HOME", ""}, {"HOME", "/h"}, {"TMPDIR", "/t"}}, "/h/.local/state/com.tallmarsh.app/logs", false},
      {{{"XDG_STATE_HOME", std::nullopt}, {"HOME", std::nullopt}, {"TMPDIR", "/t"}}, "/t/com.tallmarsh.app/logs", true},
      {{{"XDG_STATE_HOME", std::nullopt}, {"HOME", "~"}, {"TMPDIR", std::nullopt}}, "/tmp/com.tallmarsh.app/logs", true},
  };
  for (const auto& c : cases) {
    // Lives for one iteration, so resolve_log_folder and log_directory both run under this row's
    // variables.
    EnvGuard env(c.env);
    LogFolder folder = resolve_log_folder();
    EXPECT_EQ(folder.path, c.path);
    EXPECT_EQ(folder.in_temporary, c.temporary) << c.path;
    EXPECT_EQ(log_directory(), c.path);
  }
}

TEST(LogFolderCreation, StateFolderIsCreatedWithItsParents) {
  TempDir dir;
  // Neither a, b nor the app folder exists yet, so one call has to create the whole chain.
  LogFolder folder{dir / "a" / "b" / "com.tallmarsh.app" / "logs", false};
  auto fd = create_log_folder(folder);
  ASSERT_TRUE(fd) << fd.error().text;
  struct stat st {};
  ASSERT_EQ(::stat(folder.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// folder and app are built from temp, so temp has to stay declared first.
class TemporaryLogFolder : public ::testing::Test {
 protected:
  TempDir temp;
  LogFolder folder{temp / "com.tallmarsh.app" / "logs", true};
  fs::path app = temp / "com.tallmarsh.app";

  mode_t mode_of(const fs::path& p) {
    struct stat st {};
    // lstat reports on a link itself instead of its target, and the 07777 mask keeps the setuid,
    // setgid and sticky bits, so a comparison with 0700 also demands that these are clear.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
};

TEST_F(TemporaryLogFolder, CreatedPrivate) {
  ::umask(0);
  // With a umask of 0 nothing is masked off, so the 0700 has to come from the code. The umask
  // belongs to the whole process and is therefore set to 022 before an assertion can leave the
  // test.
  auto fd = create_log_folder(folder);
  ::umask(022);
  ASSERT_TRUE(fd) << fd.error().text;
  EXPECT_EQ(mode_of(app), 0700u);
  EXPECT_EQ(mode_of(folder.path), 0700u);
}

TEST_F(TemporaryLogFolder, OpenFoldersOfOursAreMadePrivate) {
  fs::create_directories(folder.path);
  ::chmod(app.c_str(), 0777);
  ::chmod(folder.path.c_str(), 0755);
  ASSERT_TRUE(create_log_folder(folder));
  EXPECT_EQ(mode_of(app), 0700u);
  EXPECT_EQ(mode_of(folder.path), 0700u);
}

TEST_F(TemporaryLogFolder, LinkPlacedByAnotherIsRefused) {
  TempDir elsewhere;
  for (const bool at_app : {true, false}) {
    // Clears the previous round; for a link this removes the link and leaves its target alone.
    fs::remove_all(app);
    if (at_app) {
      fs::create_directory_symlink(elsewhere.path(), app);
    } else {
      fs::create_directory(app);
      fs::create_directory_symlink(elsewhere.path(), folder.path);
    }
    EXPECT_FALSE(create_log_folder(folder)) << (at_app ? "link at the app folder" : "link at logs");
    // A refusal is not enough: nothing may have been created through the link before it was
    // noticed.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  }
}

TEST_F(TemporaryLogFolder, FolderOwnedByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  fs::create_directories(folder.path);
  // Only the parent changes hands while logs stays with the caller. Root could still write there,
  // so the refusal has to come from comparing owners, not from the kernel.
  ASSERT_EQ(::chown(app.c_str(), 65534, 65534), 0);
  auto fd = create_log_folder(folder);
  ASSERT_FALSE(fd);
  EXPECT_TRUE(fd.error().is(kestrova::fs::IoErrorKind::PermissionDenied));
}

}  // namespace
}  // namespace kestrova::log
