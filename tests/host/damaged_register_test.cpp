// A damaged provenance register (four bytes appended to its journal by a sync tool, a disk
// error or a hand edit) never keeps the user from the folders: while the application runs,
// the work that needs the register is refused with the register's own text; at the next start
// the register is set aside for inspection and rebuilt, and saving, capturing and releasing in
// the default folder work again, with a log record of the rebuild. No named copy is deleted.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.h"
#include "host/capture_profile.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace stdfs = std::filesystem;
using testing::Capture;
using testing::Profile;
using testing::TempDir;

const Json kRegisterRefused = {{"code", "STORAGE_UNAVAILABLE"}, {"message", "影像來源登記無法安全讀取或保存，原始資料已保留"}};

class DamagedRegister : public ::testing::Test {
 protected:
  stdfs::path app_data() const { return profile_.path() / "data" / "com.tallmarsh.app"; }
  stdfs::path journal() const { return app_data() / "snapshot-provenance.journal"; }

  void damage_journal() {
    ASSERT_TRUE(stdfs::exists(journal()));
    std::ofstream out(journal(), std::ios::binary | std::ios::app);
    out << "x\nx\n";
  }

  // Every runtime-log line of the profile that mentions `word`.
  std::string log_lines_with(const std::string& word) const {
    std::string found;
    for (const auto& entry : stdfs::recursive_directory_iterator(profile_.path() / "state")) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        if (line.find(word) != std::string::npos) found += line + "\n";
      }
    }
    return found;
  }

  TempDir profile_;
};

TEST_F(DamagedRegister, WhileRunningTheRegistersWorkIsRefusedWithItsOwnText) {
  Profile app(profile_);
  const std::string folder = app.pictures();
  Capture named = Profile::capture(app.host(), folder, "named");
  Profile::commit(app.host(), named, "named", 1, /*naming=*/true);
  damage_journal();

  // The folder itself stays granted and usable; what needs the register says so.
  Json ensured = app.host().call("ensure_directory", {{"path", folder}});
  EXPECT_EQ(ensured["error"], kRegisterRefused) << ensured.dump();
  Json copy = app.host().call("create_photo_snapshot",
                              {{"sourcePath", named.photo}, {"token", {{"receiptId", "named"}, {"contentRevision", 2}}}});
  EXPECT_EQ(copy["error"], kRegisterRefused) << copy.dump();
  Json released = app.release(named.copy);
  EXPECT_EQ(released["error"], kRegisterRefused) << released.dump();
  EXPECT_TRUE(stdfs::exists(named.copy));
  EXPECT_EQ(app.host().finish(), 0);
}

TEST_F(DamagedRegister, TheNextStartSetsItAsideAndTheDefaultFolderWorksAgain) {
  Capture named;
  Capture freed;
  std::string folder;
  {
    Profile app(profile_);
    folder = app.pictures();
    named = Profile::capture(app.host(), folder, "named");
    Profile::commit(app.host(), named, "named", 1, /*naming=*/true);
    freed = Profile::capture(app.host(), folder, "freed");
    Profile::commit(app.host(), freed, "freed", 1, /*naming=*/true);
    Profile::commit(app.host(), freed, "freed", 2, /*naming=*/false);
    EXPECT_EQ(app.host().finish(), 0);
  }
  damage_journal();
  const std::string damaged = testing::read_file(journal());

  Profile app(profile_);
  EXPECT_EQ(testing::read_file(app_data() / "snapshot-provenance.journal.damaged-1"), damaged) << "kept for inspection";
  EXPECT_TRUE(stdfs::exists(app_data() / "snapshot-provenance.json.damaged-1"));

  // Start, save, capture and release in the default folder.
  EXPECT_EQ(testing::ok_of(app.host().call("ensure_directory", {{"path", folder}})), Json(folder));
  Capture later = Profile::capture(app.host(), folder, "later");
  Profile::commit(app.host(), later, "later", 1, /*naming=*/true);
  Profile::commit(app.host(), later, "later", 2, /*naming=*/false);
  Json released = app.release(later.copy);
  EXPECT_TRUE(released.contains("ok")) << released.dump();
  EXPECT_FALSE(stdfs::exists(later.copy));

  // What the rebuilt register kept is proven as before: a named copy stays, an unnamed one goes.
  EXPECT_EQ(app.release(named.copy)["error"]["code"], "SNAPSHOT_IN_USE");
  EXPECT_TRUE(stdfs::exists(named.copy));
  Json freed_answer = app.release(freed.copy);
  EXPECT_TRUE(freed_answer.contains("ok")) << freed_answer.dump();
  EXPECT_EQ(app.host().finish(), 0);
  // The runtime log is written out at the orderly exit.
  EXPECT_NE(log_lines_with("snapshot_register").find("\"recovered\""), std::string::npos)
      << log_lines_with("snapshot_register");
}

}  // namespace
}  // namespace kestrova
