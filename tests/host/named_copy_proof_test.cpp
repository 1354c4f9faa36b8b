// No processing copy that a sidecar names is deleted, however the sidecar got there: written in
// place by another program after a release had read the folder (same inode, the folder's stamp
// unchanged), copied in from another folder, restored from a backup with its old times. And
// the things ordinary use does to folders stop nothing they cannot hide a name in: a folder
// moved away holds back only its own copies at the start-up's reclamation, and a link in a
// folder is passed unless it stands where a sidecar would.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "host/capture_profile.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace stdfs = std::filesystem;
using testing::Capture;
using testing::ok_of;
using testing::Profile;
using testing::TempDir;

const Json kStillNamed = {{"code", "SNAPSHOT_IN_USE"}, {"message", "處理影像仍有使用記錄，已保留影像"}};
const Json kUnproven = {{"code", "STORAGE_UNAVAILABLE"}, {"message", "無法確認處理影像已不再使用，已保留影像，請稍後重試"}};

// Writes into the existing file, as `cp` over it, `rsync --inplace` or an editor do: the inode
// stays, and so does the folder's stamp.
void write_in_place(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

struct timespec modified_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

void set_modified(const std::string& path, struct timespec when) {
  struct timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The sidecar text of `made` that names its copy, as the commit writes it.
std::string naming_text(const Capture& made, const std::string& receipt) {
  Json text = Json::parse(std::string(receipts::testing::kMinimalWorkSidecar));
  text["work"]["receiptId"] = receipt;
  text["work"]["snapshotPath"] = made.copy;
  return text.dump();
}

// Lets every file written so far age past the file-system clock's settling time, so that the
// walk that follows trusts their stamps, as it does for any sidecar written a while ago.
void let_stamps_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2200)); }

struct ProofCase {
  std::string name;
  // Sets up in folders A and B; the copy of "x" (captured in A) must then be named.
  std::function<void(Profile&, const std::string& a, const std::string& b, const Capture& x)> arrange;
};

TEST(NamedCopyProof, ASidecarNamingTheCopyKeepsItHoweverItGotThere) {
  const std::vector<ProofCase> cases = {
      {"rewritten in place after a release read the folder",
       [](Profile& app, const std::string& a, const std::string&, const Capture& x) {
         const std::string sidecar = x.photo + ".json";
         const std::string text = naming_text(x, "x");
         const auto folder_stamp = modified_of(a);
         write_in_place(sidecar, text);
         const auto after = modified_of(a);
         EXPECT_TRUE(folder_stamp.tv_sec == after.tv_sec && folder_stamp.tv_nsec == after.tv_nsec);
         (void)app;
       }},
      {"copied into another registered folder",
       [](Profile&, const std::string&, const std::string& b, const Capture& x) {
         testing::write_file(b + "/copied.jpg.json", naming_text(x, "x"));
       }},
      {"written in place in another registered folder",
       [](Profile&, const std::string&, const std::string& b, const Capture& x) {
         write_in_place(b + "/other.jpg.json", naming_text(x, "x"));
       }},
      {"restored from a backup with its old times",
       [](Profile&, const std::string&, const std::string&, const Capture& x) {
         const std::string sidecar = x.photo + ".json";
         const auto old_times = modified_of(sidecar);
         write_in_place(sidecar, naming_text(x, "x"));
         set_modified(sidecar, old_times);
       }},
  };
  for (const ProofCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir profile;
    Profile app(profile);
    const std::string a = app.folder("A");
    const std::string b = app.folder("B");
    Capture x = Profile::capture(app.host(), a, "x");
    Profile::commit(app.host(), x, "x", 1, /*naming=*/false);
    Capture other = Profile::capture(app.host(), b, "other");
    Profile::commit(app.host(), other, "other", 1, /*naming=*/false);
    Capture primer = Profile::capture(app.host(), b, "primer");
    let_stamps_settle();
    // A release reads every folder and keeps what it read for the releases that follow.
    Json primed = app.release(primer.copy);
    ASSERT_TRUE(primed.contains("ok")) << primed.dump();

    c.arrange(app, a, b, x);
    Json kept = app.release(x.copy);
    EXPECT_EQ(kept["error"], kStillNamed) << kept.dump();
    EXPECT_TRUE(stdfs::exists(x.copy));
    EXPECT_EQ(app.host().finish(), 0);
  }
}

TEST(NamedCopyProof, AReclamationFreesOrphansWhileAnUnrelatedFolderIsGone) {
  TempDir profile;
  Profile app(profile);
  const std::string a = app.folder("A");
  const std::string b = app.folder("B");
  Capture x = Profile::capture(app.host(), a, "x");
  Profile::commit(app.host(), x, "x", 1, /*naming=*/true);
  // A copy whose capture was cut off before its commit: nothing remembers it.
  Capture orphan = Profile::capture(app.host(), b, "orphan");
  ASSERT_EQ(app.host().finish(), 0);

  stdfs::rename(a, a + ".moved");
  Profile next(profile);
  Json report = next.host().call("get_native_snapshot_reclamation_report");
  ASSERT_TRUE(report.contains("ok")) << report.dump();
  EXPECT_EQ(report["ok"]["completeness"]["candidateEvidence"], true) << report.dump();
  EXPECT_EQ(report["ok"]["unlockedCandidatePaths"], Json::array({orphan.copy})) << report.dump();
  Json released = next.release(orphan.copy);
  EXPECT_TRUE(released.contains("ok")) << released.dump();
  EXPECT_FALSE(stdfs::exists(orphan.copy));
  EXPECT_EQ(next.release(x.copy)["error"], kUnproven) << "the moved folder may name it";
  EXPECT_TRUE(stdfs::exists(x.copy));

  // Back at its path, the folder is read again and its sidecar still names the copy.
  stdfs::rename(a + ".moved", a);
  report = next.host().call("get_native_snapshot_reclamation_report");
  EXPECT_EQ(report["ok"]["unlockedCandidatePaths"], Json::array()) << report.dump();
  EXPECT_EQ(next.release(x.copy)["error"], kStillNamed);
  EXPECT_EQ(next.host().finish(), 0);
}

TEST(NamedCopyProof, ALinkInAFolderBlocksOnlyWhatItCouldItselfBe) {
  TempDir profile;
  Profile app(profile);
  const std::string folder = app.folder("linked");
  stdfs::create_directory(folder + "/2026-12");
  stdfs::create_directory_symlink(folder + "/2026-12", folder + "/latest");
  stdfs::create_symlink(folder + "/nowhere.jpg", folder + "/alias.jpg");
  for (int i = 1; i <= 10; ++i) {
    const std::string receipt = "linked-" + std::to_string(i);
    Capture made = Profile::capture(app.host(), folder, receipt);
    Profile::commit(app.host(), made, receipt, 1, true);
    Profile::commit(app.host(), made, receipt, 2, false);
    Json released = app.release(made.copy);
    EXPECT_TRUE(released.contains("ok")) << receipt << ": " << released.dump();
  }

  // A link where a sidecar would be may name any copy: it is doubt, and the copy stays.
  Capture held = Profile::capture(app.host(), folder, "held");
  Profile::commit(app.host(), held, "held", 1, false);
  testing::write_file(profile.path().string() + "/elsewhere.json", naming_text(held, "held"));
  stdfs::create_symlink(profile.path().string() + "/elsewhere.json", folder + "/linked.jpg.json");
  EXPECT_EQ(app.release(held.copy)["error"], kUnproven);
  EXPECT_TRUE(stdfs::exists(held.copy));
  EXPECT_EQ(app.host().finish(), 0);
}

}  // namespace
}  // namespace kestrova
