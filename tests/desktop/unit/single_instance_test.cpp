/*
 * Checks that an instance lock admits one holder at a time and reports why an acquire failed, and
 * that the lock path follows the environment. The lock tests work on files in a temporary folder.
 * The path tests change process-wide environment variables, so their fixture saves the three
 * values before each test and puts them back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/single_instance.h"
#include "support/temp_dir.h"

namespace kestrova::platform {
namespace {

using testing::TempDir;

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstEnds) {
  TempDir dir;
  auto file = dir / "app.instance.lock";
  auto first = InstanceLock::acquire(file);
  ASSERT_TRUE(first);
  // A separate open file description conflicts even inside one process.
  auto second = InstanceLock::acquire(file);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), InstanceLock::Failure::HeldElsewhere);
  { InstanceLock moved = std::move(*first); }
  // The lock passed into moved and ended with that block, so this acquire succeeds although first
  // itself is still in scope.
  EXPECT_TRUE(InstanceLock::acquire(file));
}

TEST(InstanceLock, MissingFolderIsUnavailable) {
  TempDir dir;
  int error = 0;
  auto lock = InstanceLock::acquire(dir / "missing" / "x.lock", &error);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), InstanceLock::Failure::Unavailable);
  EXPECT_EQ(error, ENOENT);
}

class LockPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_STATE_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // nullopt records a variable that was not set, so TearDown unsets it instead of leaving an
      // empty string. The text is copied because a later setenv may invalidate the getenv pointer.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  TempDir dir_;
};

TEST_F(LockPathTest, RuntimeFolderFirstThenLocalDataFolder) {
  std::filesystem::create_directories(dir_ / "run");
  setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  EXPECT_EQ(instance_lock_path(), dir_ / "run" / "com.tallmarsh.app.instance.lock");

  unsetenv("XDG_RUNTIME_DIR");
  setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  auto fallback = instance_lock_path();
  EXPECT_EQ(fallback, dir_ / "state" / "com.tallmarsh.app" / "instance.lock");
  EXPECT_TRUE(std::filesystem::is_directory(fallback.parent_path()));

  setenv("XDG_RUNTIME_DIR", "relative/run", 1);  // not absolute: ignored
  EXPECT_EQ(instance_lock_path(), fallback);

  setenv("XDG_RUNTIME_DIR", (dir_ / "missing-run").c_str(), 1);  // a stale variable: ignored
  EXPECT_EQ(instance_lock_path(), fallback);
}

}  // namespace
}  // namespace kestrova::platform
