// release_photo_snapshot through the command path: refused while leased, while a sidecar
// names the snapshot, inside a write session and on any doubt; allowed when proven unused.

#include <gtest/gtest.h>

#include "photos/photo_fixture.h"
#include "receipts/sidecar_samples.h"

namespace kestrova::photos_testing {
namespace {

using kestrova::testing::read_file;
using kestrova::testing::write_file;

// Exercises release_photo_snapshot with one photo and one snapshot of it, prepared afresh for each
// test. A test puts an obstacle in the way, such as a lease, a sidecar naming the copy, an open
// write session or a register that cannot vouch for it, and checks the error together with the
// file still being on disk. The four messages tell these obstacles apart, since SNAPSHOT_IN_USE is
// shared by three of them.
const std::string kLeased = "處理影像仍在使用中，請稍後重試";
const std::string kReferenced = "處理影像仍有使用記錄，已保留影像";
const std::string kCaptureOpen = "拍攝作業尚未結束，已保留處理影像";
const std::string kUnproven = "無法確認處理影像已不再使用，已保留影像，請稍後重試";

class ReleaseTest : public PhotoCommandTest {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on snap_ being
  // set.
  void SetUp() override {
    photo_ = saved_photo("r.jpg", "receipt photo");
    snap_ = snapshot_of(photo_, "r", 1);
    ASSERT_FALSE(snap_.empty());
  }
  // A sidecar beside the photo whose work record names `snapshot`.
  void commit_sidecar_naming(const std::string& snapshot) {
    // The path is pasted in as raw text, so it must hold no character that JSON would need
    // escaped.
    std::string text = receipts::testing::replaced(receipts::testing::kMinimalWorkSidecar, R"("snapshotPath":null)",
                                                   R"("snapshotPath":")" + snapshot + R"(")");
    Answer committed = app().call("commit_receipt_metadata", {{"path", photo_ + ".json"}, {"json", text}});
    ASSERT_TRUE(committed.ok) << committed.value.dump();
    ASSERT_EQ(committed.value, Json({{"status", "committed"}}));
  }

  std::string photo_;
  std::string snap_;
};

TEST_F(ReleaseTest, AProvenUnusedSnapshotIsDeletedAndItsEntryRetired) {
  const Json sources = register_tree()["sources"];
  Answer answer = release(snap_);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_FALSE(stdfs::exists(snap_));
  EXPECT_EQ(register_tree()["snapshots"], Json::array());
  EXPECT_EQ(register_tree()["sources"], sources) << "sources stay";
  EXPECT_TRUE(release(snap_).ok) << "a snapshot already gone counts as released";
}

TEST_F(ReleaseTest, ASnapshotAlreadyGoneIsReleasedAndItsEntryRetired) {
  // A second copy of the same receipt and revision has its own entry; retiring must go by file
  // name and leave this one in place.
  std::string kept = snapshot_of(photo_, "r", 1);
  stdfs::remove(snap_);
  ASSERT_TRUE(release(snap_).ok);
  ASSERT_EQ(register_tree()["snapshots"].size(), 1u);
  EXPECT_EQ(register_tree()["snapshots"][0]["name"], stdfs::path(kept).filename().string());
}

TEST_F(ReleaseTest, RefusedWhileALeaseHoldsIt) {
  {
    // The lease ends with this block, and the release after it succeeds with nothing else changed.
    auto lease = app().app().states().photo_snapshots->lease_snapshot(snap_);
    ASSERT_TRUE(lease);
    EXPECT_EQ(release(snap_).value, error_record("SNAPSHOT_IN_USE", kLeased));
    EXPECT_TRUE(stdfs::exists(snap_));
  }
  EXPECT_TRUE(release(snap_).ok) << "the lease is gone";
}

TEST_F(ReleaseTest, RefusedWhileASidecarNamesIt) {
  commit_sidecar_naming(snap_);
  EXPECT_EQ(release(snap_).value, error_record("SNAPSHOT_IN_USE", kReferenced));
  EXPECT_EQ(read_file(snap_), "receipt photo");
}

TEST_F(ReleaseTest, RefusedWhileASidecarNamesItThroughJsonEscapes) {
  // The release skips parsing sidecars whose bytes cannot hold a copy's name; an escaped
  // spelling of the name must still be read.
  std::string escaped = snap_;
  escaped.replace(escaped.rfind("snapshot-"), 1, "\\u0073");
  std::string text = receipts::testing::replaced(receipts::testing::kMinimalWorkSidecar, R"("snapshotPath":null)",
                                                 R"("snapshotPath":")" + escaped + R"(")");
  // Without this check the plain name could still be in the text and the test would pass on a raw
  // byte search.
  ASSERT_EQ(text.find("snapshot-"), std::string::npos);
  Answer committed = app().call("commit_receipt_metadata", {{"path", photo_ + ".json"}, {"json", text}});
  ASSERT_TRUE(committed.ok) << committed.value.dump();
  EXPECT_EQ(release(snap_).value, error_record("SNAPSHOT_IN_USE", kReferenced));
  EXPECT_TRUE(stdfs::exists(snap_));
}

TEST_F(ReleaseTest, AlwaysRefusedInsideAWriteSession) {
  std::string write_id = begin_write();
  EXPECT_EQ(release(snap_, write_id).value, error_record("SNAPSHOT_IN_USE", kCaptureOpen));
  // No such file exists, yet the open session is still the answer: it is judged before whether the
  // copy is already gone.
  EXPECT_EQ(release(store_root() + "/snapshot-gone-1-0123456789abcdef0123456789abcdef.jpg", write_id).value,
            error_record("SNAPSHOT_IN_USE", kCaptureOpen));
  end_write(write_id);
  // An ended session's id is refused as such; it does not fall back to a release without a
  // session.
  EXPECT_EQ(release(snap_, write_id).value,
            error_record("STORAGE_OWNER_CHANGED", "收據寫入權限已結束，請重新開始操作"));
  EXPECT_TRUE(stdfs::exists(snap_));
}

TEST_F(ReleaseTest, EveryDoubtKeepsTheFile) {
  const std::string unknown = store_root() + "/snapshot-x-1-0123456789abcdef0123456789abcdef.jpg";
  write_file(unknown, "not in the register");
  EXPECT_EQ(release(unknown).value, error_record("STORAGE_UNAVAILABLE", kUnproven)) << "unknown to the register";
  EXPECT_TRUE(stdfs::exists(unknown));

  const std::string name = stdfs::path(snap_).filename().string();
  // The doubled slash leads to the same file on disk, but the path is still refused.
  EXPECT_EQ(release(store_root() + "//" + name).value, error_record("STORAGE_UNAVAILABLE", kUnproven))
      << "another spelling of the returned path";

  // A new file under the same name (another identity than the one bound).
  stdfs::remove(snap_);
  // The content equals the original copy's, so matching bytes are not enough to prove the file is
  // the bound one.
  write_file(snap_, "receipt photo");
  EXPECT_EQ(release(snap_).value, error_record("STORAGE_UNAVAILABLE", kUnproven)) << "replaced after binding";
  EXPECT_TRUE(stdfs::exists(snap_));
}

TEST_F(ReleaseTest, AnOpaqueFolderKeepsEverySnapshot) {
  // A photo write under a json name whose references cannot all be read makes its folder
  // opaque for good (a commit refuses such a text).
  std::string bad = receipts::testing::replaced(receipts::testing::kMinimalWorkSidecar, R"("snapshotPath":null)",
                                                R"("snapshotPath":"/elsewhere/snapshot-r-1-0123456789abcdef0123456789abcdef.jpg")");
  Answer saved = save(at("other.jpg.json"), byte_value(bad), false);
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  // With the file gone, the refusal rests on what was recorded for the folder, not on a file found
  // there.
  stdfs::remove(at("other.jpg.json"));
  EXPECT_EQ(release(snap_).value, error_record("STORAGE_UNAVAILABLE", kUnproven));
  EXPECT_TRUE(stdfs::exists(snap_));
}

TEST_F(ReleaseTest, PathsOutsideTheStoreAreInvalid) {
  // A photo outside the store, a valid name one folder too deep, and a name with a space directly
  // in the store.
  for (const std::string& path : {photo_, store_root() + "/sub/" + stdfs::path(snap_).filename().string(),
                                  store_root() + "/snapshot-a b.jpg"}) {
    EXPECT_EQ(release(path).value, error_record("INVALID_ARGUMENT", "處理影像路徑無效")) << path;
  }
  EXPECT_TRUE(stdfs::exists(photo_));
}

}  // namespace
}  // namespace kestrova::photos_testing
