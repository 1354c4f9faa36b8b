// The reclamation report and the lifetime metrics through the command path.

#include <gtest/gtest.h>

#include "photos/photo_fixture.h"
#include "receipts/sidecar_samples.h"
#include "snapshots/reclamation_report.h"

namespace kestrova::photos_testing {
namespace {

using kestrova::testing::write_file;

// Checks what the reclamation report and the lifetime metrics say about a store whose contents the
// test has just arranged. Snapshots are made through the fixture, sidecars that name them are
// committed with the helpers here, and report or metrics then fetches the resulting JSON. A bound
// copy that no sidecar names counts as a release candidate, locked or unlocked depending on
// leases, and its path is withheld when the evidence is incomplete. The last test calls the count
// and byte range checks directly.
class ReportTest : public PhotoCommandTest {
 protected:
  // EXPECT is used because gtest's fatal assertions need a void function; on failure the caller
  // still gets the error value.
  Json report() {
    Answer answer = app().call("get_native_snapshot_reclamation_report", {{"diagnosticOperationId", "report"}});
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value;
  }
  Json metrics() {
    Answer answer = app().call("get_native_lifetime_metrics", {{"diagnosticOperationId", "metrics"}});
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value;
  }
  // JSON arrays compare in order, so list the codes in alphabetical order, as the report gives
  // them.
  static Json issues(std::initializer_list<std::pair<const char*, int>> list) {
    Json out = Json::array();
    for (const auto& [code, count] : list) out.push_back(Json{{"code", code}, {"count", count}});
    return out;
  }
  void commit_sidecar_naming(const std::string& photo, const std::string& snapshot) {
    std::string text = receipts::testing::replaced(receipts::testing::kMinimalWorkSidecar, R"("snapshotPath":null)",
                                                   R"("snapshotPath":")" + snapshot + R"(")");
    Answer committed = app().call("commit_receipt_metadata", {{"path", photo + ".json"}, {"json", text}});
    ASSERT_EQ(committed.value, Json({{"status", "committed"}})) << committed.value.dump();
  }
  // The sidecar of `photo` at `version`, its work record naming `snapshot`.
  void commit_sidecar_naming_version(const std::string& photo, const std::string& snapshot, std::uint64_t version) {
    Json text = Json::parse(std::string(receipts::testing::kMinimalWorkSidecar));
    text["work"]["snapshotPath"] = snapshot;
    text["work"]["metadataVersion"] = version;
    Json args = {{"path", photo + ".json"}, {"json", text.dump()}};
    // The first commit sends no expected version; later ones name the version they replace, so
    // version 3 sends 2.
    if (version > 1) args["expectedVersion"] = version - 1;
    Answer committed = app().call("commit_receipt_metadata", args);
    ASSERT_EQ(committed.value, Json({{"status", "committed"}})) << committed.value.dump();
  }
};

TEST_F(ReportTest, FieldsInOrderForAnEmptyStore) {
  Json r = report();
  std::vector<std::string> keys;
  // Keys are gathered in iteration order, so the comparison below covers their order as well as
  // their names.
  for (const auto& [key, value] : r.items()) keys.push_back(key);
  const std::vector<std::string> expected = {
      "managedSnapshotCount", "managedSnapshotBytes", "catalogSnapshotCount", "catalogSourceCount",
      "persistedSourceCount", "scannedSourceCount", "scannedEntries", "scannedDocuments", "scannedMetadataBytes",
      "referenceOccurrences", "referencedSnapshotCount", "referencedSnapshotBytes", "retainedUnknownCount",
      "retainedUnknownBytes", "lockedCandidateCount", "lockedCandidateBytes", "unlockedCandidateCount",
      "unlockedCandidateBytes", "activeSnapshotLeases", "completeness", "issues", "unlockedCandidatePaths"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(r["completeness"].dump(),
            R"({"captureOwnership":true,"snapshotInventory":true,"provenanceCatalog":true,"sourceInventory":true,)"
            R"("referenceInventory":true,"allManagedSnapshotsBound":true,"candidateLockProbe":true,"candidateEvidence":true})");
  EXPECT_EQ(r["issues"], Json::array());
  EXPECT_EQ(r["persistedSourceCount"], 1) << "the chosen folder";
  EXPECT_GE(r["catalogSourceCount"].get<int>(), 2) << "the chosen folder and the default photo folder";
}

TEST_F(ReportTest, CandidatesReferencesAndLeases) {
  // The sizes differ so that the totals tell the copies apart: 5 bytes free, 7 referenced, 12
  // together.
  std::string free_photo = saved_photo("free.jpg", "12345");
  std::string free_snap = snapshot_of(free_photo, "f", 1);
  std::string used_photo = saved_photo("used.jpg", "1234567");
  std::string used_snap = snapshot_of(used_photo, "r", 1);
  commit_sidecar_naming(used_photo, used_snap);

  Json r = report();
  EXPECT_EQ(r["managedSnapshotCount"], 2);
  EXPECT_EQ(r["managedSnapshotBytes"], 12);
  EXPECT_EQ(r["catalogSnapshotCount"], 2);
  EXPECT_EQ(r["referencedSnapshotCount"], 1);
  EXPECT_EQ(r["referencedSnapshotBytes"], 7);
  EXPECT_EQ(r["referenceOccurrences"], 1);
  EXPECT_EQ(r["scannedDocuments"], 1);
  EXPECT_EQ(r["unlockedCandidateCount"], 1);
  EXPECT_EQ(r["unlockedCandidateBytes"], 5);
  EXPECT_EQ(r["unlockedCandidatePaths"], Json::array({free_snap}));
  EXPECT_EQ(r["lockedCandidateCount"], 0);
  EXPECT_EQ(r["completeness"]["candidateEvidence"], true);

  {
    auto lease = app().app().states().photo_snapshots->lease_snapshot(free_snap);
    ASSERT_TRUE(lease);
    // The same 5 bytes move from the unlocked to the locked side while the lease lives, and the
    // path leaves the list.
    Json leased = report();
    EXPECT_EQ(leased["lockedCandidateCount"], 1);
    EXPECT_EQ(leased["lockedCandidateBytes"], 5);
    EXPECT_EQ(leased["unlockedCandidateCount"], 0);
    EXPECT_EQ(leased["unlockedCandidatePaths"], Json::array()) << "a held copy is no candidate to release";
    EXPECT_EQ(leased["activeSnapshotLeases"], 1);
    EXPECT_EQ(metrics()["activeSnapshotLeases"], 1);
  }
  EXPECT_TRUE(stdfs::exists(free_snap)) << "the report deletes nothing";
}

// Retired entries leave the catalogue with their files: the report still matches every managed
// snapshot to its entry, and a partial copy left by a killed creation is no doubt.
TEST_F(ReportTest, ReleasedSnapshotsLeaveCatalogueAndStoreTogether) {
  std::string photo = saved_photo("cycle.jpg", "12345");
  std::string previous;
  // Five copies of the same receipt and revision are made and four released, so one file and one
  // entry must be left at the end.
  for (int cycle = 0; cycle < 5; ++cycle) {
    std::string snap = snapshot_of(photo, "r", 1);
    // The sidecar must move to the new copy before the old one is released, since a copy still
    // named by a sidecar is refused. Versions run from 1 to 5.
    commit_sidecar_naming_version(photo, snap, cycle + 1);
    if (!previous.empty()) {
      ASSERT_TRUE(release(previous).ok);
    }
    previous = snap;
  }
  // Its 3 bytes are in the store folder, yet neither the counts nor the issues may show them.
  write_file(store_root() + "/.partial-snapshot-r-1-0123456789abcdef0123456789abcdef.jpg", "tor");

  Json r = report();
  EXPECT_EQ(r["managedSnapshotCount"], 1);
  EXPECT_EQ(r["catalogSnapshotCount"], 1);
  EXPECT_EQ(r["referencedSnapshotCount"], 1);
  EXPECT_EQ(r["retainedUnknownCount"], 0);
  EXPECT_EQ(r["unlockedCandidateCount"], 0);
  EXPECT_EQ(r["issues"], Json::array());
  EXPECT_EQ(r["completeness"]["candidateEvidence"], true);
  EXPECT_EQ(metrics()["managedSnapshotCount"], 1);
  EXPECT_EQ(metrics()["snapshotInventoryComplete"], true);
}

TEST_F(ReportTest, AnOpenWriteSessionGivesTheEmptyReport) {
  std::string photo = saved_photo("a.jpg");
  snapshot_of(photo, "a", 1);
  std::string write_id = begin_write();
  // One snapshot exists, but with a session open the report counts nothing and gives the reason as
  // an issue instead.
  Json r = report();
  EXPECT_EQ(r["managedSnapshotCount"], 0);
  EXPECT_EQ(r["completeness"]["captureOwnership"], false);
  EXPECT_EQ(r["issues"], issues({{"SNAPSHOT_CAPTURE_ACTIVE", 1}}));
  end_write(write_id);
  EXPECT_EQ(report()["managedSnapshotCount"], 1);
}

TEST_F(ReportTest, DoubtsBecomeSortedIssuesAndWithholdTheCandidates) {
  std::string photo = saved_photo("a.jpg");
  snapshot_of(photo, "a", 1);
  // A name that is not a snapshot's makes the inventory incomplete.
  write_file(store_root() + "/stray.tmp", "x");
  // The named snapshot is well formed but was never created, so the reference has nothing to
  // match.
  commit_sidecar_naming(photo, store_root() + "/snapshot-r-1-0123456789abcdef0123456789abcdef.jpg");

  Json r = report();
  EXPECT_EQ(r["issues"], issues({{"SNAPSHOT_ENTRY_UNRECOGNIZED", 1}, {"SNAPSHOT_REFERENCE_MISSING", 1}}));
  EXPECT_EQ(r["completeness"]["snapshotInventory"], false);
  EXPECT_EQ(r["completeness"]["referenceInventory"], false);
  EXPECT_EQ(r["completeness"]["allManagedSnapshotsBound"], false);
  EXPECT_EQ(r["completeness"]["candidateEvidence"], false);
  // Snapshot a is referenced by nothing and would be a candidate, but the doubts above withhold
  // it.
  EXPECT_EQ(r["unlockedCandidateCount"], 0);
  EXPECT_EQ(r["unlockedCandidatePaths"], Json::array()) << "no path is offered without the evidence";
  EXPECT_EQ(metrics()["snapshotInventoryComplete"], false);
}

TEST_F(ReportTest, AnUnreadableRegisterLeavesEverySnapshotUnknown) {
  std::string photo = saved_photo("a.jpg", "abc");
  snapshot_of(photo, "a", 1);
  stdfs::remove(register_file());
  Json r = report();
  // One issue is for the register itself; the other counts the single copy that no entry can now
  // explain.
  EXPECT_EQ(r["issues"], issues({{"SNAPSHOT_PROVENANCE_UNAVAILABLE", 1}, {"SNAPSHOT_PROVENANCE_UNKNOWN", 1}}));
  EXPECT_EQ(r["retainedUnknownCount"], 1);
  EXPECT_EQ(r["retainedUnknownBytes"], 3);
  // No session is open, so a lost register does not affect this flag.
  EXPECT_EQ(r["completeness"]["captureOwnership"], true);
  EXPECT_EQ(r["completeness"]["provenanceCatalog"], false);
  EXPECT_EQ(r["catalogSourceCount"], 0);
}

TEST_F(ReportTest, MetricsCountTheStore) {
  Json empty = metrics();
  // The full text fixes the key order and shows that an empty store counts as a complete
  // inventory.
  EXPECT_EQ(empty.dump(),
            R"({"ocrQueued":0,"ocrPreparing":0,"ocrRunning":0,"activeSnapshotLeases":0,)"
            R"("managedSnapshotCount":0,"managedSnapshotBytes":0,"snapshotInventoryComplete":true})");
  snapshot_of(saved_photo("a.jpg", "abcd"), "a", 1);
  Json one = metrics();
  EXPECT_EQ(one["managedSnapshotCount"], 1);
  EXPECT_EQ(one["managedSnapshotBytes"], 4);
}

TEST(ReportArithmetic, ChecksRangesAndSkipsZeroCounts) {
  // 2^32 - 1 is the largest count accepted; one more is refused.
  EXPECT_EQ(snapshots::checked_report_count(4294967295u).value(), 4294967295u);
  EXPECT_FALSE(snapshots::checked_report_count(4294967296u));
  // 1 + (2^53 - 2) gives 2^53 - 1, the largest total accepted.
  EXPECT_EQ(snapshots::checked_report_bytes(1, 9007199254740990u).value(), 9007199254740991u);
  EXPECT_FALSE(snapshots::checked_report_bytes(1, 9007199254740991u)) << "2^53 is out of range";
  // In 64 bits this sum wraps to 1, which would pass a check made on the result alone.
  EXPECT_FALSE(snapshots::checked_report_bytes(2, UINT64_MAX)) << "overflow";
  std::map<std::string, std::uint32_t> issues;
  // A zero count succeeds without creating an entry, so no issue with count 0 is listed.
  EXPECT_TRUE(snapshots::add_report_issue(issues, "A", 0));
  EXPECT_TRUE(issues.empty());
  EXPECT_TRUE(snapshots::add_report_issue(issues, "A", 4294967294u));
  // 4294967294 + 1 just fits in 32 bits; the next addition would reach 2^32 and is refused.
  EXPECT_TRUE(snapshots::add_report_issue(issues, "A", 1));
  EXPECT_EQ(snapshots::add_report_issue(issues, "A", 1).error(),
            CommandError("RUNTIME_UNAVAILABLE", "原生處理影像回收檢查超出安全回報範圍"));
}

}  // namespace
}  // namespace kestrova::photos_testing
