/*
 * Calls the open_log_window command through a test app and checks what it starts and what it
 * answers. PATH is narrowed to one temporary folder, so the command finds either the fake emulator
 * or no terminal at all. The fake emulator writes down its arguments, which the test compares with
 * the expected command line.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "log_window_fixture.h"
#include "support/test_app.h"

namespace kestrova::testing {
namespace {

// Puts the given folder alone on PATH for the life of the object.
class PathOverride {
 public:
  explicit PathOverride(const std::filesystem::path& folder) {
    // Copied before setenv, which may invalidate the pointer from getenv. When PATH was unset,
    // saved_ stays empty and the destructor unsets it again.
    if (const char* old = ::getenv("PATH")) saved_ = old;
    ::setenv("PATH", folder.c_str(), 1);
  }
  ~PathOverride() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(OpenLogWindow, StartsTheModeInANewTerminalOnTheApplicationsFolder) {
  TestApp app;
  TempDir bin;
  write_fake_emulator(bin / "x-terminal-emulator", bin / "record");
  PathOverride path(bin.path());

  Answer answer = app.call("open_log_window");
  EXPECT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, Json(nullptr));

  auto recorded = wait_for_recorded_args(bin / "record");
  // The recording comes from another process, so it is waited for and must exist before it is
  // dereferenced.
  ASSERT_TRUE(recorded);
  const auto folder = app.profile().root() / "state" / "com.tallmarsh.app" / "logs";
  EXPECT_EQ(*recorded, (std::vector<std::string>{(bin / "x-terminal-emulator").string(), "-e",
                                                 std::filesystem::read_symlink("/proc/self/exe").string(), "--logs",
                                                 "--new-console", "--log-directory", folder.string()}));
}

TEST(OpenLogWindow, NoTerminalIsARuntimeError) {
  TestApp app;
  TempDir empty;
  PathOverride path(empty.path());
  Answer answer = app.call("open_log_window");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json::parse(R"({"code":"RUNTIME_UNAVAILABLE","message":"無法開啟日誌視窗，請從終端機使用 --logs"})"));
}

}  // namespace
}  // namespace kestrova::testing
