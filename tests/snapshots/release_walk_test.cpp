// The release's walk reads a sidecar only when its bytes may name a copy, and trusts the
// listing's kind for plain files; its re-check under the capture lock passes a sidecar whose
// inode is the one read. Each shortcut must still refuse what could hide a reference.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <ostream>

#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "snapshots/audit_samples.h"
#include "snapshots/reference_audit.h"
#include "support/temp_dir.h"

namespace kestrova::snapshots {

// gtest finds this through argument-dependent lookup, so it must stay in the enum's own namespace,
// outside the unnamed one below; failed comparisons then print a name.
void PrintTo(FolderRecheck recheck, std::ostream* out) {
  // Indexed by the enumerator's integer value, so the order must follow the enum; a value past 2
  // would read beyond the array.
  constexpr const char* kNames[] = {"Unchanged", "Named", "Unknown"};
  *out << kNames[static_cast<int>(recheck)];
}

namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::read_file;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;
using testing::kRoot;
using testing::sidecar_naming;
using testing::snapshot_path;

using Issues = std::map<std::string, std::uint64_t, std::less<>>;

const std::string kCopy = snapshot_path(kRoot, "r", 1, 'c');

// The copy's name with its first letter written as a JSON escape: no "snapshot-" in the bytes.
std::string escaped_naming() {
  std::string text = sidecar_naming(kCopy);
  // The escape decodes to 's', so a JSON parser gives the same path back while a search of the raw
  // bytes for the prefix misses it. find must succeed: on npos, replace throws std::out_of_range.
  text.replace(text.find("snapshot-"), 1, "\\u0073");
  return text;
}

class ReleaseWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { stdfs::create_directories(photos_); }

  // Hands the walk an open descriptor of the folder as its one source. A failed open is an EXPECT,
  // since gtest's ASSERT macros return no value and this method must.
  SnapshotAuditResult walk() {
    auto handle = fs::open_directory_nofollow(photos_);
    EXPECT_TRUE(handle);
    SourceInventory inventory{{SourceInventoryEntry{photos_, SourceState::Verified,
                                                    std::make_shared<const fs::UniqueFd>(std::move(handle.value()))}},
                              0, true, false};
    return walk_release_sources(*fs_, inventory, kRoot, SnapshotAuditLimits::maximum());
  }
  void put(const std::string& name, const std::string& bytes) { write_file(photos_ + "/" + name, bytes); }
  // A new file renamed over the name, as every sidecar write of this program does.
  void replace(const std::string& name, const std::string& bytes) {
    // rename swaps the entry in one step: the name gets a new inode and the folder's modification
    // time moves, the opposite of write_in_place.
    put(".replacing", bytes);
    stdfs::rename(photos_ + "/.replacing", photos_ + "/" + name);
  }
  // Writes into the existing file, as another program copying over it does: same inode, and
  // the folder's stamp does not move.
  void write_in_place(const std::string& name, const std::string& bytes) {
    // Without O_CREAT the file must already exist. O_TRUNC drops the old bytes but keeps the
    // inode, so the change shows in the file's own stamps and not in its inode number.
    int fd = ::open((photos_ + "/" + name).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  // Fits only walks of a folder without sub-folders, since it takes the first walked folder and
  // expects no other. The budget is a copy, so the caller's is not drawn down.
  FolderRecheck recheck(const SnapshotAuditResult& walked, RecheckBudget budget = {}) {
    EXPECT_EQ(walked.walkedFolders.size(), 1u);
    return recheck_walked_folder(walked.walkedFolders.front(), kRoot, kCopy, budget);
  }

  // Must be declared before photos_, whose initialiser reads its path; members are initialised in
  // declaration order.
  TempDir tmp_;
  std::string photos_ = *fs::canonical_path(tmp_.path().string()) + "/photos";
  std::shared_ptr<fs::FsCore> fs_ = fs::FsCore::create();
};

TEST_F(ReleaseWalkTest, WhatTheWalkReadsRefusesAndSkips) {
  const std::string naming = sidecar_naming(kCopy);
  // The prefix is 9 characters, so this keeps it and 3 more: the bytes may name a copy, but the
  // JSON no longer parses, and the walk must report the doubt.
  const std::string cut_in_name = naming.substr(0, naming.find("snapshot-") + 12);
  struct Case {
    std::string name;
    std::function<void()> arrange;
    Issues issues;
    bool names_copy;
  };
  const std::vector<Case> cases = {
      {"a sidecar naming it", [&] { put("a.jpg.json", naming); }, {}, true},
      {"the name spelled with a \\u escape", [&] { put("a.jpg.json", escaped_naming()); }, {}, true},
      {"a sidecar cut off inside the copy's name", [&] { put("a.jpg.json", cut_in_name); }, {{"METADATA_CORRUPT", 1}},
       false},
      // Cut before any copy's name, its bytes cannot name one: nothing to parse, nothing to doubt.
      {"a sidecar cut off before any name", [&] { put("a.jpg.json", naming.substr(0, 20)); }, {}, false},
      {"\"snapshot-\" in recognised text only",
       [&] {
         // The prefix in the bytes keeps the file from being dismissed unread, but recognised text
         // is no reference: neither a path nor an issue may come of it.
         Json text = testing::sidecar_document(std::nullopt);
         text["ocrText"] = "snapshot-1 收據";
         put("a.jpg.json", text.dump());
       },
       {}, false},
      {"a FIFO under a sidecar's name, never opened",
       [&] { ASSERT_EQ(::mkfifo((photos_ + "/f.jpg.json").c_str(), 0600), 0); },
       {{"SNAPSHOT_SOURCE_UNAVAILABLE", 1}}, false},
      {"a link under a sidecar's name",
       [&] {
         put("../outside.json", naming);
         ASSERT_EQ(::symlink((photos_ + "/../outside.json").c_str(), (photos_ + "/l.jpg.json").c_str()), 0);
       },
       {{"SNAPSHOT_SOURCE_UNAVAILABLE", 1}}, false},
      {"a sidecar with a second link elsewhere in the folder",
       [&] {
         // The second link has a photo's name, so the sidecar names alone do not reveal it; the
         // sidecar's link count of 2 does. The file is refused though its bytes name the copy.
         put("h.jpg.json", naming);
         ASSERT_EQ(::link((photos_ + "/h.jpg.json").c_str(), (photos_ + "/h.jpg").c_str()), 0);
       },
       {{"SNAPSHOT_SOURCE_UNAVAILABLE", 1}}, false},
      {"a link to a sub-folder and a photo's alias, passed without being followed",
       [&] {
         // The reference comes from the real sub-folder, which is walked under its own name;
         // neither link adds an issue, not even alias.jpg, whose target does not exist.
         stdfs::create_directory(photos_ + "/2026-12");
         put("2026-12/in.jpg.json", naming);
         ASSERT_EQ(::symlink((photos_ + "/2026-12").c_str(), (photos_ + "/latest").c_str()), 0);
         ASSERT_EQ(::symlink((photos_ + "/gone.jpg").c_str(), (photos_ + "/alias.jpg").c_str()), 0);
       },
       {}, true},
      {"photos, whatever their links, are not read",
       [&] {
         // The prefix in the bytes and a link count of 2 both matter for a sidecar; neither may
         // count against a photo.
         put("p.jpg", "snapshot-");
         ASSERT_EQ(::link((photos_ + "/p.jpg").c_str(), (photos_ + "/q.jpg").c_str()), 0);
       },
       {}, false},
  };
  for (const auto& c : cases) {
    // Clears the whole temporary folder, not just photos_, because one case writes outside.json
    // beside it.
    stdfs::remove_all(tmp_.path());
    stdfs::create_directories(photos_);
    c.arrange();
    SnapshotAuditResult result = walk();
    EXPECT_EQ(result.issues, c.issues) << c.name;
    EXPECT_EQ(result.complete, c.issues.empty()) << c.name;
    EXPECT_EQ(result.referencedPaths.contains(kCopy), c.names_copy) << c.name;
  }
}

// Each case walks a folder that names nothing, makes one change, then re-checks it against the
// walk's record, so a Named result can come only from that change.
TEST_F(ReleaseWalkTest, TheLockedRecheckReadsWhatChangedSinceTheWalk) {
  struct Case {
    std::string name;
    std::function<void()> change;
    FolderRecheck expected;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, FolderRecheck::Unchanged},
      {"a photo added", [&] { put("new.jpg", "photo"); }, FolderRecheck::Unchanged},
      {"a sidecar removed", [&] { stdfs::remove(photos_ + "/b.jpg.json"); }, FolderRecheck::Unchanged},
      {"a sidecar rewritten, naming nothing", [&] { replace("a.jpg.json", sidecar_naming(std::nullopt)); },
       FolderRecheck::Unchanged},
      {"a new sidecar naming it", [&] { put("new.jpg.json", sidecar_naming(kCopy)); }, FolderRecheck::Named},
      {"a sidecar rewritten to name it", [&] { replace("a.jpg.json", sidecar_naming(kCopy)); }, FolderRecheck::Named},
      {"a sidecar rewritten to name it through an escape", [&] { replace("b.jpg.json", escaped_naming()); },
       FolderRecheck::Named},
      {"a new sidecar cut off inside a copy's name",
       [&] {
         const std::string naming = sidecar_naming(kCopy);
         put("new.jpg.json", naming.substr(0, naming.find("snapshot-") + 12));
       },
       FolderRecheck::Unknown},
      {"a new sidecar cut off before any name", [&] { put("new.jpg.json", sidecar_naming(kCopy).substr(0, 20)); },
       FolderRecheck::Unchanged},
      {"a new sub-folder", [&] { stdfs::create_directory(photos_ + "/sub"); }, FolderRecheck::Unknown},
      {"a sidecar written in place to name it", [&] { write_in_place("a.jpg.json", sidecar_naming(kCopy)); },
       FolderRecheck::Named},
      {"a new link to a folder", [&] { ASSERT_EQ(::symlink(photos_.c_str(), (photos_ + "/latest").c_str()), 0); },
       FolderRecheck::Unchanged},
      {"a new link under a sidecar's name",
       [&] { ASSERT_EQ(::symlink((photos_ + "/a.jpg.json").c_str(), (photos_ + "/l.jpg.json").c_str()), 0); },
       FolderRecheck::Unknown},
      {"the folder replaced",
       [&] {
         // The path now leads to a new, empty folder with another inode. Nothing in it names the
         // copy, yet the walk's record is of the old folder, so the answer must be Unknown and not
         // Unchanged.
         stdfs::rename(photos_, photos_ + ".old");
         stdfs::create_directories(photos_);
       },
       FolderRecheck::Unknown},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(tmp_.path());
    stdfs::create_directories(photos_);
    put("a.jpg", "photo");
    put("a.jpg.json", sidecar_naming(std::nullopt));
    put("b.jpg.json", sidecar_naming(std::nullopt));
    SnapshotAuditResult walked = walk();
    ASSERT_TRUE(walked.complete) << c.name;
    c.change();
    EXPECT_EQ(recheck(walked), c.expected) << c.name;
  }
}

TEST_F(ReleaseWalkTest, SettledSidecarsAreTrustedByTheirStampsAndAnyWriteMovesIt) {
  put("a.jpg.json", sidecar_naming(std::nullopt));
  put("b.jpg.json", sidecar_naming(std::nullopt));
  // Older than the file-system clock's settling time, as most sidecars of a folder are.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  struct Case {
    std::string name;
    std::function<void()> change;
    // Limits reads, then bytes. With {0, 0} a single read would exceed it, so Unchanged shows that
    // none was made; with one read, spending it on the untouched sidecar would leave none for the
    // changed one.
    RecheckBudget budget;
    FolderRecheck expected;
  };
  struct stat before {};
  const std::vector<Case> cases = {
      {"nothing written: nothing read", [] {}, {0, 0}, FolderRecheck::Unchanged},
      {"written in place", [&] { write_in_place("a.jpg.json", sidecar_naming(kCopy)); }, {1, 1 << 20},
       FolderRecheck::Named},
      {"written in place, its old times put back",
       [&] {
         // The times must be taken before the write. utimensat restores the access and
         // modification times, but it cannot set the change time, which moves with the write and
         // with utimensat itself.
         ASSERT_EQ(::stat((photos_ + "/b.jpg.json").c_str(), &before), 0);
         std::string same_length = sidecar_naming(kCopy);
         write_in_place("b.jpg.json", same_length);
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, (photos_ + "/b.jpg.json").c_str(), times, 0), 0);
       },
       {1, 1 << 20}, FolderRecheck::Named},
  };
  const std::string a_text = read_file(photos_ + "/a.jpg.json");
  const std::string b_text = read_file(photos_ + "/b.jpg.json");
  for (const auto& c : cases) {
    SnapshotAuditResult walked = walk();
    ASSERT_TRUE(walked.complete) << c.name;
    c.change();
    RecheckBudget budget = c.budget;
    EXPECT_EQ(recheck(walked, budget), c.expected) << c.name;
    // Put back without disturbing the stamps the next walk trusts more than needed.
    if (c.expected != FolderRecheck::Unchanged) {
      stdfs::remove_all(tmp_.path());
      stdfs::create_directories(photos_);
      put("a.jpg.json", a_text);
      put("b.jpg.json", b_text);
      std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    }
  }
}

TEST_F(ReleaseWalkTest, MoreChangedSidecarsThanTheLockedStepMayReadAreLeftToAnotherWalk) {
  stdfs::create_directory(photos_ + "/sub");
  SnapshotAuditResult walked = walk();
  ASSERT_EQ(walked.walkedFolders.size(), 2u);
  const std::string text = sidecar_naming(std::nullopt);
  for (int i = 0; i < 3; ++i) put("n" + std::to_string(i) + ".jpg.json", text);
  for (int i = 0; i < 2; ++i) put("sub/n" + std::to_string(i) + ".jpg.json", text);
  // One budget for every folder of the audit: 5 reads in all.
  auto both = [&](RecheckBudget budget) {
    FolderRecheck top = recheck_walked_folder(walked.walkedFolders[0], kRoot, kCopy, budget);
    if (top != FolderRecheck::Unchanged) return top;
    return recheck_walked_folder(walked.walkedFolders[1], kRoot, kCopy, budget);
  };
  // A budget spent exactly is enough: 3 reads above and 2 below. With 4 reads, the first folder
  // leaves 1 for 2 files; with one byte too few, the fifth file meets text.size() - 1 bytes.
  EXPECT_EQ(both({5, 5 * text.size()}), FolderRecheck::Unchanged);
  EXPECT_EQ(both({4, 5 * text.size()}), FolderRecheck::Unknown) << "reads";
  EXPECT_EQ(both({5, 5 * text.size() - 1}), FolderRecheck::Unknown) << "bytes";
}

}  // namespace
}  // namespace kestrova::snapshots
