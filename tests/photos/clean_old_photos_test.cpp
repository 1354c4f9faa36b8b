// clean_old_photos through the command path: which entries count, what is removed with them,
// and that links and other non-regular entries are never followed or removed.

#include <gtest/gtest.h>

#include <chrono>

#include "photos/photo_fixture.h"
#include "snapshots/photo_cleanup.h"

namespace kestrova::photos_testing {
namespace {

using kestrova::testing::read_file;
using kestrova::testing::write_file;
using namespace std::chrono_literals;

using CleanOldPhotosTest = PhotoCommandTest;

enum class Kind { File, Folder, LinkToOutsideFile };

// One row of the cleanup table. A negative age puts the modification time in the future, and the
// age of a link is not applied.
struct Entry {
  std::string name;
  Kind kind;
  std::chrono::hours age;
  bool eligible;  // with 45 days
};

// last_write_time follows symbolic links, so calling this on a link changes the age of its target.
void set_age(const stdfs::path& path, std::chrono::hours age) {
  auto when = stdfs::file_time_type::clock::now() - age;
  stdfs::last_write_time(path, when);
}

// Without a folder the directory member is left out altogether, which selects the default photo
// folder.
Answer clean(kestrova::testing::TestApp& app, const std::optional<std::string>& folder, std::uint64_t days,
             bool dry_run) {
  Json args = {{"days", days}, {"dryRun", dry_run}, {"diagnosticOperationId", "clean-test"}};
  if (folder) args["directory"] = *folder;
  return app.call("clean_old_photos", args);
}

Json counts(std::uint64_t eligible, std::uint64_t removed) { return Json{{"eligible", eligible}, {"removed", removed}}; }

class CleanupTable : public CleanOldPhotosTest {
 protected:
  void SetUp() override {
    write_file(outside("target.jpg"), "outside photo");
    // Far older than the 45 days used below: if the cleanup judged escape.jpg by its target, the
    // link would count as a fifth eligible photo.
    set_age(outside("target.jpg"), 24h * 400);
    for (const Entry& e : entries_) {
      const std::string path = at(e.name);
      switch (e.kind) {
        case Kind::File: write_file(path, "bytes of " + e.name); break;
        case Kind::Folder: stdfs::create_directories(path); break;
        case Kind::LinkToOutsideFile: stdfs::create_symlink(outside("target.jpg"), path); break;
      }
      // Setting the age of the link would go through to target.jpg and replace its 400 days with
      // the row's 0 hours.
      if (e.kind != Kind::LinkToOutsideFile) set_age(path, e.age);
    }
  }

  // 44 and 46 days stand on either side of the 45-day limit. Four rows are eligible: old.jpg,
  // IMG.HEIC, mixed.JpEg and lonely.png, so the extension is matched in any letter case. The gif,
  // the file without an extension and the folder are old enough but are not counted.
  const std::vector<Entry> entries_ = {
      {"old.jpg", Kind::File, 24h * 50, true},
      {"old.jpg.json", Kind::File, 24h * 50, false},
      {"recent.jpg", Kind::File, 24h * 44, false},
      {"recent.jpg.json", Kind::File, 24h * 44, false},
      {"IMG.HEIC", Kind::File, 24h * 46, true},
      {"mixed.JpEg", Kind::File, 24h * 100, true},
      {"lonely.png", Kind::File, 24h * 60, true},
      {"anim.gif", Kind::File, 24h * 90, false},
      {"noext", Kind::File, 24h * 90, false},
      {"album.jpg", Kind::Folder, 24h * 90, false},
      {"escape.jpg", Kind::LinkToOutsideFile, 0h, false},
      {"future.png", Kind::File, -24h, false},
  };
};

TEST_F(CleanupTable, DryRunCountsAndDeletesNothing) {
  EXPECT_EQ(clean(app(), folder(), 45, true).value, counts(4, 0));
  // symlink_status looks at the entry itself, so the link is checked rather than the file it
  // points to.
  for (const Entry& e : entries_) EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(at(e.name)))) << e.name;
}

TEST_F(CleanupTable, RemovesEligiblePhotosWithTheirSidecarsAndNothingElse) {
  Answer answer = clean(app(), folder(), 45, false);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // Five files go but removed is 4: the sidecar old.jpg.json is deleted with its photo and not
  // counted.
  EXPECT_EQ(answer.value, counts(4, 4));
  EXPECT_EQ(answer.value.dump(), counts(4, 4).dump()) << "key order";
  for (const Entry& e : entries_) {
    const bool sidecar_of_eligible = e.name == "old.jpg.json";
    const bool gone = e.eligible || sidecar_of_eligible;
    EXPECT_EQ(stdfs::exists(stdfs::symlink_status(at(e.name))), !gone) << e.name;
  }
  EXPECT_EQ(read_file(outside("target.jpg")), "outside photo") << "a link is never followed";
  EXPECT_TRUE(stdfs::is_symlink(at("escape.jpg")));
}

TEST_F(CleanupTable, ZeroDaysTakesEveryPhotoOlderThanNow) {
  // The four from before plus recent.jpg at 44 days make five; future.png, dated a day ahead, is
  // still left out.
  EXPECT_EQ(clean(app(), folder(), 0, true).value, counts(5, 0));
}

TEST_F(CleanOldPhotosTest, LinkedSidecarIsNotRemovedWithItsPhoto) {
  write_file(at("p.jpg"), "p");
  set_age(at("p.jpg"), 24h * 50);
  write_file(outside("p.jpg.json"), "{}");
  stdfs::create_symlink(outside("p.jpg.json"), at("p.jpg.json"));
  // The photo counts as removed although its sidecar stays behind.
  EXPECT_EQ(clean(app(), folder(), 45, false).value, counts(1, 1));
  EXPECT_FALSE(stdfs::exists(at("p.jpg")));
  EXPECT_TRUE(stdfs::is_symlink(at("p.jpg.json")));
  EXPECT_EQ(read_file(outside("p.jpg.json")), "{}");
}

TEST_F(CleanOldPhotosTest, FolderRules) {
  write_file(outside("o.jpg"), "o");
  set_age(outside("o.jpg"), 24h * 50);
  // The photo in this folder is old enough to be removed, so only the folder rule keeps it.
  EXPECT_EQ(clean(app(), outside(""), 45, false).value,
            error_record("DIRECTORY_NOT_ALLOWED", "資料夾不在允許範圍內"));
  EXPECT_TRUE(stdfs::exists(outside("o.jpg")));
  EXPECT_EQ(clean(app(), std::string("relative"), 45, false).value["code"], "INVALID_ARGUMENT");
  EXPECT_EQ(clean(app(), at("missing"), 45, false).value,
            error_record("STORAGE_UNAVAILABLE", "無法讀取儲存資料夾"));

  // Without a folder the default photo folder is cleaned; it is an allowed folder.
  const stdfs::path fallback = profile() / "Pictures" / "TallMarsh";
  write_file(fallback / "d.jpg", "d");
  set_age(fallback / "d.jpg", 24h * 50);
  EXPECT_EQ(clean(app(), std::nullopt, 45, false).value, counts(1, 1));
  EXPECT_FALSE(stdfs::exists(fallback / "d.jpg"));
}

// 49710 days are 4,294,944,000 seconds and still fit in 32 bits. 49711 days would be
// 4,295,030,400, over the maximum of 4,294,967,295, so the result stays at that maximum instead of
// wrapping to a small age that would make recent photos eligible.
TEST(CleanupAge, SaturatesAtThe32BitLimit) {
  EXPECT_EQ(snapshots::cleanup_age_seconds(0), 0u);
  EXPECT_EQ(snapshots::cleanup_age_seconds(45), 45u * 86400u);
  EXPECT_EQ(snapshots::cleanup_age_seconds(49710), 49710u * 86400u);
  EXPECT_EQ(snapshots::cleanup_age_seconds(49711), 4294967295u);
  EXPECT_EQ(snapshots::cleanup_age_seconds(4294967295u), 4294967295u);
}

TEST_F(CleanOldPhotosTest, DaysAboveThirtyTwoBitsAreRefusedByTheFrame) {
  Answer answer = clean(app(), folder(), 4294967296ull, true);
  EXPECT_FALSE(answer.ok);
  // 2^32 days is refused with a plain string, not with the code and message record that the
  // command's own errors use.
  EXPECT_TRUE(answer.value.is_string()) << answer.value.dump();
  // One day less is accepted, and the folder is empty, so both counts are zero.
  EXPECT_EQ(clean(app(), folder(), 4294967295ull, true).value, counts(0, 0));
}

}  // namespace
}  // namespace kestrova::photos_testing
