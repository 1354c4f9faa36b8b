// The commit's steps around its write: the step that records snapshot references before it,
// the publication after it, a writer that creates the sidecar in between, and which failed
// replacement is a lost race.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "fs/fs_core.h"
#include "fs/metadata.h"
#include "receipts/receipt_command_fixture.h"
#include "receipts/receipt_commit.h"

namespace kestrova::receipts {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::read_file;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;
using testing::sidecar_text;

// Runs commit_receipt_metadata directly, without an App, so that a test can supply the callbacks
// around the write. A CommitProvenance holds two: the first runs before the write and returns
// snapshot names or an error, the second gets those names once the sidecar is stored. The tests
// use them as probes, to look at the disk at that moment, to fail, or to write a rival file. The
// last test feeds failed_replacement_status by itself with pairs of error and reached step.
class CommitSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(tmp_ / "photos");
    auto sidecar_lock = fs::NativeLockDirectory::open(*fs_, base_ + "/app/native-locks");
    // A failed ASSERT in SetUp keeps the test body from running, so commit can dereference both
    // pointers without a check.
    ASSERT_TRUE(sidecar_lock);
    sidecar_lock_ = *sidecar_lock;
    auto writes = ReceiptWrites::create(*fs_, base_ + "/app/native-locks/capture");
    ASSERT_TRUE(writes);
    writes_ = std::move(*writes);
    ASSERT_TRUE(fs_->register_allowed_directory(folder_, {}));
  }

  Result<WriteStatus> commit(const std::string& path, const std::string& json, std::optional<std::uint64_t> expected,
                             const CommitProvenanceFactory& provenance) {
    return commit_receipt_metadata(*fs_, *sidecar_lock_, *writes_, provenance, std::nullopt, path, expected, json);
  }

  // Declaration order matters: base_ needs tmp_, folder_ needs base_, and writes_ is destroyed
  // before the fs_ it was created from.
  TempDir tmp_;
  std::string base_ = *fs::canonical_path(tmp_.path().string());
  std::string folder_ = base_ + "/photos";
  std::shared_ptr<fs::FsCore> fs_ = fs::FsCore::create();
  std::shared_ptr<fs::NativeLockDirectory> sidecar_lock_;
  std::unique_ptr<ReceiptWrites> writes_;
};

TEST_F(CommitSteps, PrewriteSeesTheHeldFolderAndItsNamesArePublishedAfterTheWrite) {
  const std::string path = folder_ + "/a.jpg.json";
  const std::string text = sidecar_text(1);
  std::vector<std::string> published;
  bool published_after_write = false;
  auto provenance = [&](const WriteLockScope& scope) {
    EXPECT_TRUE(scope.verify());
    return CommitProvenance{
        [&](int folder, const std::string& checked, std::string_view new_text) -> Result<std::vector<std::string>> {
          // The callback gets an open directory, not a name. Equal keys show that it is the very
          // folder that the path leads to.
          EXPECT_EQ(fs::metadata_of(folder)->key, fs::metadata_of_path(folder_, false)->key);
          EXPECT_EQ(checked, path);
          EXPECT_EQ(new_text, text);
          EXPECT_FALSE(stdfs::exists(path)) << "references are recorded before the write";
          return std::vector<std::string>{"snap-1", "snap-2"};
        },
        [&](const std::vector<std::string>& names) -> Status {
          published = names;
          // Reading the file inside the callback fixes the order: the new text is on disk before
          // the names are published.
          published_after_write = read_file(path) == text;
          return {};
        }};
  };
  auto status = commit(path, text, std::nullopt, provenance);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, WriteStatus::Committed);
  EXPECT_EQ(published, (std::vector<std::string>{"snap-1", "snap-2"}));
  EXPECT_TRUE(published_after_write);
}

TEST_F(CommitSteps, PrewriteFailureWritesNothingAndPublishesNothing) {
  const std::string path = folder_ + "/b.jpg.json";
  // With version 1 stored and 1 expected the versions agree, so the failure comes from the
  // callback alone.
  write_file(path, sidecar_text(1));
  bool publish_called = false;
  auto provenance = [&](const WriteLockScope&) {
    return CommitProvenance{
        [](int, const std::string&, std::string_view) -> Result<std::vector<std::string>> {
          return fail("STORAGE_UNAVAILABLE", "影像來源登記無法安全讀取或保存，原始資料已保留");
        },
        [&](const std::vector<std::string>&) -> Status {
          publish_called = true;
          return {};
        }};
  };
  auto status = commit(path, sidecar_text(2), 1u, provenance);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), CommandError("STORAGE_UNAVAILABLE", "影像來源登記無法安全讀取或保存，原始資料已保留"));
  EXPECT_EQ(read_file(path), sidecar_text(1));
  EXPECT_FALSE(publish_called);
}

TEST_F(CommitSteps, PublicationFailureAfterTheWriteIsUncertainAndConflictsPublishNothing) {
  const std::string path = folder_ + "/c.jpg.json";
  int publish_calls = 0;
  auto provenance = [&](const WriteLockScope&) {
    // The first callback is left empty, so there are no names to hand on; the second is called all
    // the same.
    return CommitProvenance{{}, [&](const std::vector<std::string>& names) -> Status {
                              ++publish_calls;
                              EXPECT_TRUE(names.empty()) << "an empty list is published too";
                              return fail("STORAGE_UNAVAILABLE", "x");
                            }};
  };
  auto status = commit(path, sidecar_text(1), std::nullopt, provenance);
  ASSERT_FALSE(status);
  // The sidecar is already in place when the publication fails, so the error tells the caller to
  // read again instead of reporting that nothing was written.
  EXPECT_EQ(status.error(), CommandError("STORAGE_COMMIT_UNCERTAIN",
                                         "收據資料已寫入，但無法確認參照登記完成，請重新讀取後再繼續。"));
  EXPECT_EQ(read_file(path), sidecar_text(1));
  EXPECT_EQ(publish_calls, 1);

  // The stored file now contradicts the claim that no sidecar exists, so the repeat ends before
  // the publication.
  auto again = commit(path, sidecar_text(1), std::nullopt, provenance);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, WriteStatus::Conflict);
  EXPECT_EQ(publish_calls, 1) << "a conflict skips the publication";
}

TEST_F(CommitSteps, SidecarCreatedBeforeThePublicationMakesAConflict) {
  const std::string path = folder_ + "/d.jpg.json";
  const std::string theirs = sidecar_text(1, "theirs");
  auto provenance = [&](const WriteLockScope&) {
    return CommitProvenance{
        [&](int, const std::string&, std::string_view) -> Result<std::vector<std::string>> {
          // The file appears after the commit has begun and before its own is in place. Conflict
          // with their text untouched shows that an existing name is not replaced.
          write_file(path, theirs);  // another writer, outside every lock of this program
          return std::vector<std::string>{};
        },
        {}};
  };
  auto status = commit(path, sidecar_text(1, "ours"), std::nullopt, provenance);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, WriteStatus::Conflict);
  EXPECT_EQ(read_file(path), theirs);
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"d.jpg.json"}) << "the temporary file is removed";
}

TEST(FailedReplacement, OnlyAnExistingNameAtThePublicationIsAConflict) {
  using enum fs::ReplaceStep;
  const fs::IoError exists = fs::io_error_from_errno(EEXIST);
  struct Case {
    fs::IoError error;
    std::optional<fs::ReplaceStep> reached;
    std::optional<WriteStatus> status;
    std::string code;
  };
  // EEXIST means two things, told apart by the last step reached. After Flushed what remains is
  // giving the file its final name, so another writer was first: Conflict. With no step, or with
  // TempCreated, it is not about the sidecar's name and stays an error. Other errors stay errors
  // even after Flushed, as EIO shows.
  const std::vector<Case> cases = {
      {exists, Flushed, WriteStatus::Conflict, ""},
      {exists, std::nullopt, std::nullopt, "UNKNOWN"},  // every temporary name was taken
      {exists, TempCreated, std::nullopt, "UNKNOWN"},
      {fs::io_error_from_errno(ENOSPC), Written, std::nullopt, "DISK_FULL"},
      {fs::io_error_from_errno(EACCES), std::nullopt, std::nullopt, "PHOTO_WRITE_FAILED"},
      {fs::io_error_from_errno(EIO), Flushed, std::nullopt, "UNKNOWN"},
  };
  for (const auto& c : cases) {
    auto status = failed_replacement_status(c.error, c.reached);
    if (c.status) {
      ASSERT_TRUE(status);
      EXPECT_EQ(*status, *c.status);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().code, c.code);
    }
  }
}

}  // namespace
}  // namespace kestrova::receipts
