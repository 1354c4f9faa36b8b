// create_photo_snapshot through the command path: the new name, the copy, the register
// entry, the token and format rules, and what a failure leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "photos/photo_fixture.h"
#include "app/app.h"
#include "fs/handle_open.h"
#include "snapshots/snapshot_name.h"

namespace kestrova::photos_testing {
namespace {

using kestrova::testing::read_file;
using kestrova::testing::write_file;

const std::string kTokenInvalid = "收據版本識別無效";
const std::string kFormatInvalid = "處理影像格式無效";
const std::string kSourceNotAllowed = "原始影像不在允許的範圍內";

using CreateSnapshotTest = PhotoCommandTest;

TEST_F(CreateSnapshotTest, CopiesThePhotoUnderATokenNameAndRecordsItsProvenance) {
  const std::string bytes = sample_bytes(100000);
  std::string photo = saved_photo("receipt-1.jpg", bytes);
  std::string snap = snapshot_of(photo, "rcpt_A-1", 7);
  ASSERT_FALSE(snap.empty());

  const std::string name = stdfs::path(snap).filename().string();
  EXPECT_EQ(stdfs::path(snap).parent_path().string(), store_root());
  // The name is the receipt id, the revision and 32 hex digits, joined by hyphens. The id here has
  // a hyphen of its own, so the parse below must still split rcpt_A-1-7 into id rcpt_A-1 and
  // revision 7.
  EXPECT_TRUE(std::regex_match(name, std::regex("snapshot-rcpt_A-1-7-[0-9a-f]{32}\\.jpg"))) << name;
  auto parsed = snapshots::parse_snapshot_name(name);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->receiptId, "rcpt_A-1");
  EXPECT_EQ(parsed->contentRevision, 7u);
  EXPECT_EQ(read_file(snap), bytes);

  Json doc = register_tree();
  ASSERT_EQ(doc["snapshots"].size(), 1u);
  const Json& entry = doc["snapshots"][0];
  EXPECT_EQ(entry["name"], name);
  EXPECT_EQ(entry["token"], token("rcpt_A-1", 7));
  // The expected sidecar lies beside the original photo, not beside the copy in the store.
  EXPECT_EQ(entry["expectedSidecar"], photo + ".json");
  EXPECT_EQ(entry["publication"], "neverAttempted");
  ASSERT_TRUE(entry["identity"].is_object()) << "bound after the copy";
  EXPECT_EQ(entry["identity"]["length"], bytes.size());
  std::uint64_t generation = entry["sourceGeneration"];
  // Generations count from 1 and the matching source stands at index generation - 1. A zero has to
  // stop the test here, because the unsigned subtraction would wrap to a huge index.
  ASSERT_GE(generation, 1u);
  EXPECT_EQ(doc["sources"][generation - 1]["path"], folder());
}

TEST_F(CreateSnapshotTest, PngKeepsItsExtensionAndTwoCreationsGetTwoNames) {
  std::string photo = saved_photo("p.png");
  std::string first = snapshot_of(photo, "r", 1);
  std::string second = snapshot_of(photo, "r", 1);
  EXPECT_TRUE(first.ends_with(".png"));
  // Photo, receipt id and revision are the same both times, so only the hex part can tell the two
  // names apart.
  EXPECT_NE(first, second);
  EXPECT_EQ(register_tree()["snapshots"].size(), 2u);
  EXPECT_EQ(store_entries().size(), 2u);
}

// The order shows in cases that break two rules at once: a bad token with a missing file reports
// the token, and a missing file outside reports the place. The token comes first, then the place,
// and existence only after both.
TEST_F(CreateSnapshotTest, TokenFormatAndPlaceAreCheckedInOrder) {
  std::string photo = saved_photo("ok.jpg");
  write_file(outside("o.jpg"), "outside");
  // This file and the next one really exist in the allowed folder, so nothing but the extension
  // can be the reason for their refusal.
  saved_photo("upper.JPG");
  saved_photo("four.jpeg");
  struct Case {
    std::string name;
    std::string source;
    Json token;
    Json expected;
  };
  const std::string missing = at("missing.jpg");
  // 161 bytes is one over the longest id, and 9007199254740992 is 2^53, one over the largest
  // revision.
  const std::vector<Case> cases = {
      {"empty receipt id", missing, token("", 1), error_record("INVALID_ARGUMENT", kTokenInvalid)},
      {"161-byte receipt id", missing, token(std::string(161, 'a'), 1), error_record("INVALID_ARGUMENT", kTokenInvalid)},
      {"receipt id with a dot", missing, token("a.b", 1), error_record("INVALID_ARGUMENT", kTokenInvalid)},
      {"revision 0", missing, token("a", 0), error_record("INVALID_ARGUMENT", kTokenInvalid)},
      {"revision 2^53", missing, token("a", 9007199254740992ull), error_record("INVALID_ARGUMENT", kTokenInvalid)},
      {"relative source", "x.jpg", token("a", 1), error_record("INVALID_ARGUMENT", "路徑必須是絕對路徑")},
      {"source outside", outside("o.jpg"), token("a", 1), error_record("DIRECTORY_NOT_ALLOWED", kSourceNotAllowed)},
      {"missing source outside", outside("none.jpg"), token("a", 1),
       error_record("DIRECTORY_NOT_ALLOWED", kSourceNotAllowed)},
      {"upper-case extension", at("upper.JPG"), token("a", 1), error_record("INVALID_ARGUMENT", kFormatInvalid)},
      {"four-letter extension", at("four.jpeg"), token("a", 1), error_record("INVALID_ARGUMENT", kFormatInvalid)},
      {"missing source", missing, token("a", 1), error_record("FILE_NOT_FOUND", "收據檔案不存在")},
  };
  for (const auto& c : cases) {
    Answer answer = snapshot(c.source, c.token);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value, c.expected) << c.name;
  }
  // No refused case may leave a file in the store or an entry in the register, even those refused
  // late.
  EXPECT_TRUE(store_entries().empty());
  EXPECT_TRUE(register_tree().is_null() || register_tree()["snapshots"].empty()) << "nothing was reserved";

  // 160 bytes and 2^53-1 are the largest accepted.
  EXPECT_FALSE(snapshot_of(photo, std::string(160, 'z'), 9007199254740991ull).empty());
}

// What a failed or killed creation leaves (a reservation, perhaps a partial copy, perhaps a
// bound entry) is retired by the next creation; entries whose files exist stay.
TEST_F(CreateSnapshotTest, TheNextCreationRetiresWhatFailedCreationsLeft) {
  // Three creations are set up: one whose file stays, one whose entry is bound but whose final
  // file is missing, and one that has only its reservation.
  std::string photo = saved_photo("p.jpg", "photo");
  std::string live = snapshot_of(photo, "r", 1);
  std::string killed = snapshot_of(photo, "r", 1);
  // As a kill between the binding and the rename leaves it: the copy under its partial name.
  const std::string killed_name = stdfs::path(killed).filename().string();
  stdfs::rename(killed, store_root() + "/" + snapshots::partial_snapshot_name(killed_name));
  // A creation that failed before its file existed: the reservation alone.
  auto& states = app().app().states();
  // The opened directory is a temporary that lives until the end of this statement, so its handle
  // is still open while the identity is read. Splitting the expression without keeping the result
  // would leave get() with a closed handle.
  auto identity = fs::file_identity(fs::open_directory_nofollow(folder())->get());
  ASSERT_TRUE(identity);
  // reserve_snapshot takes a write lock scope, which is handed out only inside this callback.
  // Calling it directly reserves the entry without starting a copy.
  auto reserved = states.receipt_writes->with_write_lock(std::nullopt, [&](const receipts::WriteLockScope& scope) {
    return states.snapshot_provenance->reserve_snapshot(
        scope, folder(), *identity, snapshots::format_snapshot_name({"b", 1}, std::string(32, 'b'), ".jpg"),
        receipts::WorkToken{"b", 1}, at("b.jpg.json"));
  });
  ASSERT_TRUE(reserved) << reserved.error().message;
  // Confirms that the two leftovers are still registered before the next creation, so their
  // absence afterwards is that creation's doing.
  ASSERT_EQ(register_tree()["snapshots"].size(), 3u);

  std::string next = snapshot_of(photo, "r", 2);
  std::vector<std::string> names;
  // Kept in a local on purpose: before C++23 a loop over register_tree()["snapshots"] would refer
  // into a temporary already destroyed.
  const Json after = register_tree();
  for (const Json& entry : after["snapshots"]) names.push_back(entry["name"].get<std::string>());
  // The surviving entries keep their order in the register, the older one first and the new one at
  // the end.
  EXPECT_EQ(names, (std::vector<std::string>{stdfs::path(live).filename().string(),
                                             stdfs::path(next).filename().string()}));
  std::vector<std::string> expected = {stdfs::path(live).filename().string(), stdfs::path(next).filename().string()};
  // store_entries returns its names sorted, so the expected names are sorted to match.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(store_entries(), expected) << "the partial copy is gone";
}

// A profile worn out before entries were retired: 10,000 entries of snapshots long released
// refused every creation. The next creation retires them all and succeeds.
TEST_F(CreateSnapshotTest, AFullRegisterOfReleasedSnapshotsRecoversAtTheNextCreation) {
  std::string photo = saved_photo("p.jpg", "photo");
  Json document = register_tree();
  // Saving under the chosen folder has already put that folder among the sources. The made-up
  // entries must name its generation; 0 means it was not found, since generations start at 1.
  std::uint64_t generation = 0;
  for (const Json& source : document["sources"]) {
    if (source["path"] == folder()) generation = source["generation"];
  }
  ASSERT_GT(generation, 0u);
  Json entries = Json::array();
  // Revisions start at 1 because 0 is not a valid revision. The hex part is the same in every
  // name, so the revision alone keeps the 10,000 names distinct. None of these names has a file in
  // the store.
  for (std::uint64_t i = 1; i <= 10000; ++i) {
    entries.push_back({{"name", snapshots::format_snapshot_name({"old", i}, std::string(32, 'c'), ".jpg")},
                       {"token", token("old", i)},
                       {"sourceGeneration", generation},
                       {"expectedSidecar", at("old.jpg.json")},
                       {"identity",
                        {{"device", 1}, {"fileId", i}, {"createdNanos", "1"}, {"modifiedNanos", "2"}, {"length", 3}}},
                       {"publication", "published"}});
  }
  document["snapshots"] = entries;
  write_file(register_file(), document.dump());

  std::string snap = snapshot_of(photo, "r", 1);
  ASSERT_FALSE(snap.empty());
  // Exactly one entry is left, the new one: all 10,000 were retired, not just enough to make room.
  ASSERT_EQ(register_tree()["snapshots"].size(), 1u);
  EXPECT_EQ(register_tree()["snapshots"][0]["name"], stdfs::path(snap).filename().string());
}

TEST_F(CreateSnapshotTest, ALinkAsSourceIsRefused) {
  write_file(outside("o.jpg"), "outside");
  // The link has an accepted extension and lies in the allowed folder, so by its path alone it
  // would pass; only its being a link to a file outside sets it apart.
  stdfs::create_symlink(outside("o.jpg"), at("link.jpg"));
  Answer answer = snapshot(at("link.jpg"), token("a", 1));
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(store_entries().empty());
}

TEST_F(CreateSnapshotTest, RunsInsideAWriteSession) {
  // Saved before the session begins, because saved_photo has no parameter for a write id.
  std::string photo = saved_photo("w.jpg");
  std::string write_id = begin_write();
  Answer inside = snapshot(photo, token("w", 1), write_id);
  EXPECT_TRUE(inside.ok) << inside.value.dump();
  // A one-shot call waits for the session's capture lock and gives up after its time-out;
  // the session itself is not disturbed.
  end_write(write_id);
  // The id was valid a moment ago. Once the session has ended it is refused instead of being
  // treated as a one-shot call, and the store still holds just the first snapshot.
  EXPECT_EQ(snapshot(photo, token("w", 2), write_id).value,
            error_record("STORAGE_OWNER_CHANGED", "收據寫入權限已結束，請重新開始操作"));
  EXPECT_EQ(store_entries().size(), 1u);
}

}  // namespace
}  // namespace kestrova::photos_testing
