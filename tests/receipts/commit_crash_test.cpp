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

#include "app/app.h"
#include "app/invoke.h"
#include "fs/handle_open.h"
#include "receipts/receipt_command_fixture.h"
#include "platform/app_folders.h"
#include "receipts/sidecar_validator.h"
#include "snapshots/provenance_document.h"
#include "snapshots/snapshot_name.h"
#include "support/provenance_files.h"

namespace kestrova::receipts {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::read_file;
using kestrova::testing::TempDir;
using testing::sidecar_text;
using testing::with_value;

// Kills a child process at random moments of its commit loop and checks the files it leaves.
// CommitCrash starts this same program again, and the two variables tell CommitCrashChild which
// profile and photo folder to use. The child sets up an App, writes a ready file and then repeats
// read, reserve snapshot, commit, raising the version by one each time. The parent waits for the
// ready file, kills, reaps, and reads sidecar and register from disk. Both folders outlive the
// rounds, so a child goes on from the version its predecessors left.
constexpr const char* kProfileVariable = "KESTROVA_CRASH_PROFILE";
constexpr const char* kPhotosVariable = "KESTROVA_CRASH_PHOTOS";
constexpr std::string_view kSidecarName = "crash.jpg.json";
constexpr std::string_view kTag = "crash";

// Turns the callback answer into a blocking call: the callback fills the promise and get() waits
// for it. The callback refers to the local promise, so the function has to stay until it has run.
// A name that invoke_command refuses is answered at once.
Answer call(App& app, std::string_view name, const Json& args) {
  std::promise<Answer> answer;
  auto future = answer.get_future();
  if (!invoke_command(app, name, args, [&](Answer a) { answer.set_value(std::move(a)); })) {
    return Answer::framework_error("unknown command");
  }
  return future.get();
}

// The snapshot that the sidecar of `version` names: one per version, all of receipt (r, 1).
std::string snapshot_name_for(std::uint64_t version) {
  // Room for 32 hex digits and the terminating zero. Version 10 becomes 31 zeros and an a.
  char hex[33];
  std::snprintf(hex, sizeof hex, "%032llx", static_cast<unsigned long long>(version));
  return snapshots::format_snapshot_name(WorkToken{"r", 1}, hex, ".jpg");
}

// The text depends on nothing but the version and the store root, so the parent can rebuild byte
// for byte what the child should have written.
std::string crash_sidecar(std::uint64_t version, const std::string& store_root) {
  return with_value(sidecar_text(version, kTag), "/work/snapshotPath", store_root + "/" + snapshot_name_for(version));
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
  auto& states = app.states();
  auto folder_identity = fs::file_identity(fs::open_directory_nofollow(photos)->get());
  ASSERT_TRUE(folder_identity);
  // Written after the setup, so the parent's random delay starts with the loop and is not spent on
  // starting the App.
  kestrova::testing::write_file(root + "/ready", "");
  while (true) {
    Answer stored = call(app, "read_receipt_metadata", {{"path", path}});
    ASSERT_TRUE(stored.ok) << stored.value.dump();
    Json args = {{"path", path}};
    std::uint64_t version = 0;
    // A null answer means that no sidecar is stored: version stays 0, expectedVersion is left out
    // and the first commit carries version 1.
    if (!stored.value.is_null()) {
      auto v = validate_receipt_sidecar(stored.value.get<std::string>());
      ASSERT_TRUE(v);
      version = *v;
      args["expectedVersion"] = version;
    }
    // Every version names a snapshot of its own, reserved just before the commit.
    auto reserved = states.receipt_writes->with_write_lock(std::nullopt, [&](const WriteLockScope& scope) {
      return states.snapshot_provenance->reserve_snapshot(scope, photos, *folder_identity,
                                                         snapshot_name_for(version + 1), WorkToken{"r", 1}, path);
    });
    // A child killed between reservation and commit leaves the name reserved. The next one reads
    // the same version and asks for the same name, so a repeated reservation has to succeed.
    ASSERT_TRUE(reserved) << reserved.error().message;
    args["json"] = crash_sidecar(version + 1, states.photo_snapshots->root());
    Answer committed = call(app, "commit_receipt_metadata", args);
    ASSERT_TRUE(committed.ok) << committed.value.dump();
  }
}

class CommitCrash : public ::testing::Test {
 protected:
  // Starts this test program as the child and waits until its commit loop runs.
  pid_t start_child() {
    // A ready file from the round before would end the wait below at once.
    stdfs::remove(profile_ / "ready");
    std::string self = stdfs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env_text = {std::string(kProfileVariable) + "=" + profile_.string(),
                                         std::string(kPhotosVariable) + "=" + folder_, "PATH=/usr/bin:/bin"};
    std::vector<std::string> argv_text = {self, "--gtest_filter=CommitCrashChild.*"};
    // The pointers refer into env_text and argv_text, which must not change from here on. They are
    // prepared before fork because the child of a threaded process may find the allocator's lock
    // held by a thread that does not exist there.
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
    // Checking the child as well keeps the loop from running for ever when the child dies during
    // its setup; the -1 then fails the caller's assertion.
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
  // Canonical, because the expected sidecar text contains the store path and is compared byte for
  // byte.
  stdfs::path profile_ = *fs::canonical_path(profile_dir_.path().string());
  stdfs::path app_data_ = profile_ / "data" / std::string(kAppIdentifier);
  std::string folder_ = *fs::canonical_path(photos_.path().string());
};

TEST_F(CommitCrash, KilledCommitsLeaveAWholeSidecarAndAReadableRegister) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 60'000);
  const stdfs::path sidecar = stdfs::path(folder_) / std::string(kSidecarName);
  std::uint64_t last_version = 0;
  int leftovers = 0;
  for (int round = 0; round < 40; ++round) {
    pid_t child = start_child();
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    // SIGKILL cannot be caught, so no destructor or cleanup runs in the child. Waiting for its end
    // makes sure that it no longer writes while the files are read.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the child ended on its own, status " << status;

    // Having no file is fine as long as no round has seen one: the kill came before the first
    // sidecar was in place.
    if (!stdfs::exists(sidecar)) {
      ASSERT_EQ(last_version, 0u) << "a committed sidecar vanished in round " << round;
      continue;
    }
    std::string text = read_file(sidecar);
    auto version = validate_receipt_sidecar(text);
    ASSERT_TRUE(version) << "round " << round << ": torn sidecar: " << text;
    EXPECT_EQ(text, crash_sidecar(*version, (app_data_ / "receipt-work").string())) << "round " << round;
    // Equal is allowed, since a kill may land before the child's first commit takes effect.
    EXPECT_GE(*version, last_version) << "round " << round << ": an older version came back";
    last_version = *version;

    // The register is whole and valid, and the snapshot that the stored sidecar names was
    // recorded as possibly referenced before the sidecar was written.
    auto document = snapshots::parse_provenance_document(kestrova::testing::register_text(app_data_ / "snapshot-provenance.json").value_or(""));
    ASSERT_TRUE(document) << "round " << round << ": " << document.error();
    ASSERT_TRUE(document->validate()) << "round " << round;
    auto named = document->find_snapshot(snapshot_name_for(*version));
    ASSERT_NE(named, nullptr) << "round " << round;
    // The kill may fall between the sidecar's write and the publication, so a state other than
    // published is accepted too.
    EXPECT_NE(named->publication, snapshots::PublicationState::NeverAttempted) << "round " << round;
  }
  // A kill between creating and publishing a temporary file leaves it behind; it is never
  // taken for a sidecar.
  for (const auto& entry : stdfs::directory_iterator(folder_)) {
    if (entry.path().filename().string().starts_with(".tmp-")) ++leftovers;
  }
  EXPECT_GT(last_version, 1u) << "the children never got past their first commit";
  RecordProperty("final_version", static_cast<int>(last_version));
  for (const auto& entry : stdfs::directory_iterator(app_data_)) {
    if (entry.path().filename().string().starts_with(".tmp-")) ++leftovers;
  }
  RecordProperty("temporary_files_left", leftovers);
}

}  // namespace
}  // namespace kestrova::receipts
