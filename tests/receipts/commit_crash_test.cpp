// Crash safety of commits: a child process commits in a loop and is killed at random
// points; whatever it leaves must be a whole sidecar, old or new, never a torn one.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>

#include "core/app.h"
#include "core/invoke.h"
#include "receipts/receipt_command_fixture.h"
#include "receipts/sidecar_validator.h"

namespace kestrova::receipts {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::read_file;
using kestrova::testing::TempDir;
using testing::sidecar_text;

constexpr const char* kProfileVariable = "KESTROVA_CRASH_PROFILE";
constexpr const char* kPhotosVariable = "KESTROVA_CRASH_PHOTOS";
constexpr std::string_view kSidecarName = "crash.jpg.json";
constexpr std::string_view kTag = "crash";

Answer call(App& app, std::string_view name, const Json& args) {
  std::promise<Answer> answer;
  auto future = answer.get_future();
  if (!invoke_command(app, name, args, [&](Answer a) { answer.set_value(std::move(a)); })) {
    return Answer::framework_error("unknown command");
  }
  return future.get();
}

// The child's side: runs only when the parent starts this program with the variables set.
TEST(CommitCrashChild, CommitsUntilKilled) {
  const char* profile = std::getenv(kProfileVariable);
  const char* photos = std::getenv(kPhotosVariable);
  if (profile == nullptr || photos == nullptr) GTEST_SKIP() << "runs only as the child of CommitCrash";
  const std::string root(profile);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  App app;
  ASSERT_TRUE(setup_app(app));
  ASSERT_TRUE(app.states().fs_core->register_allowed_directory(
      photos, [](const std::string&, const fs::DirectoryIdentity&) -> Status { return {}; }));
  const std::string path = std::string(photos) + "/" + std::string(kSidecarName);
  kestrova::testing::write_file(root + "/ready", "");
  while (true) {
    Answer stored = call(app, "read_receipt_metadata", {{"path", path}});
    ASSERT_TRUE(stored.ok) << stored.value.dump();
    Json args = {{"path", path}};
    std::uint64_t version = 0;
    if (!stored.value.is_null()) {
      auto v = validate_receipt_sidecar(stored.value.get<std::string>());
      ASSERT_TRUE(v);
      version = *v;
      args["expectedVersion"] = version;
    }
    args["json"] = sidecar_text(version + 1, kTag);
    Answer committed = call(app, "commit_receipt_metadata", args);
    ASSERT_TRUE(committed.ok) << committed.value.dump();
  }
}

class CommitCrash : public ::testing::Test {
 protected:
  // Starts this test program as the child and waits until its commit loop runs.
  pid_t start_child() {
    stdfs::remove(profile_ / "ready");
    std::string self = stdfs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env_text = {std::string(kProfileVariable) + "=" + profile_.string(),
                                         std::string(kPhotosVariable) + "=" + folder_, "PATH=/usr/bin:/bin"};
    std::vector<std::string> argv_text = {self, "--gtest_filter=CommitCrashChild.*"};
    std::vector<char*> envp, argv;
    for (auto& e : env_text) envp.push_back(e.data());
    for (auto& a : argv_text) argv.push_back(a.data());
    envp.push_back(nullptr);
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, 1);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    while (!stdfs::exists(profile_ / "ready")) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ADD_FAILURE() << "the child ended before its loop began";
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pid;
  }

  TempDir profile_dir_;
  TempDir photos_;
  stdfs::path profile_ = profile_dir_.path();
  std::string folder_ = *fs::canonical_path(photos_.path().string());
};

TEST_F(CommitCrash, KilledCommitsLeaveTheOldOrTheNewSidecar) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 40'000);
  const stdfs::path sidecar = stdfs::path(folder_) / std::string(kSidecarName);
  std::uint64_t last_version = 0;
  int leftovers = 0;
  for (int round = 0; round < 40; ++round) {
    pid_t child = start_child();
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the child ended on its own, status " << status;

    if (!stdfs::exists(sidecar)) {
      ASSERT_EQ(last_version, 0u) << "a committed sidecar vanished in round " << round;
      continue;
    }
    std::string text = read_file(sidecar);
    auto version = validate_receipt_sidecar(text);
    ASSERT_TRUE(version) << "round " << round << ": torn sidecar: " << text;
    EXPECT_EQ(text, sidecar_text(*version, kTag)) << "round " << round;
    EXPECT_GE(*version, last_version) << "round " << round << ": an older version came back";
    last_version = *version;
  }
  // A kill between creating and publishing a temporary file leaves it behind; it is never
  // taken for a sidecar.
  for (const auto& entry : stdfs::directory_iterator(folder_)) {
    if (entry.path().filename().string().starts_with(".tmp-")) ++leftovers;
  }
  EXPECT_GT(last_version, 1u) << "the children never got past their first commit";
  RecordProperty("final_version", static_cast<int>(last_version));
  RecordProperty("temporary_files_left", leftovers);
}

}  // namespace
}  // namespace kestrova::receipts
