// The directory commands through the command path: path rules of ensure_directory, what it
// creates and where, write sessions, the dialog lane, and the default photo folders.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "grants_fixture.h"
#include "support/temp_dir.h"

namespace kestrova::grants_testing {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;
using testing::TestProfile;
using testing::write_file;

// Sends the directory commands through the application and checks both the answer and the disk,
// since a refusal is complete only if no folder was made. The GrantsTest cases work in the
// fixture's profile, where Pictures/TallMarsh is usable from setup on. Tests that depend on what
// setup finds build their own TestApp and prepare the profile in its callback, before setup runs.
// The picker tests hold one call open, send another command meanwhile and then release the first.
// Expected paths start from a canonical folder because answers are compared as text.
TEST_F(GrantsTest, EnsureDirectoryRefusesBadPathsAndCreatesNothing) {
  const std::string outside = make_folder("outside");
  struct Case {
    std::string path;
    Json error;
  };
  const std::vector<Case> cases = {
      {"", error_record("INVALID_ARGUMENT", "路徑不可為空")},
      {" \t", error_record("INVALID_ARGUMENT", "路徑不可為空")},
      {"relative/folder", error_record("INVALID_ARGUMENT", "路徑必須是絕對路徑")},
      {" " + outside + "/x", error_record("INVALID_ARGUMENT", "路徑必須是絕對路徑")},
      {(pictures() / "TallMarsh" / ".." / "escape").string(), error_record("INVALID_ARGUMENT", "路徑不得包含 ..")},
      {outside + "/x", error_record("DIRECTORY_NOT_ALLOWED", kNotYetGranted)},
      {(data_folder() / "sneaky").string(), error_record("DIRECTORY_NOT_ALLOWED", kNotYetGranted)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ensure(c.path).value, c.error) << c.path;
  }
  EXPECT_FALSE(stdfs::exists(outside + "/x"));
  EXPECT_FALSE(stdfs::exists(pictures() / "escape"));
  EXPECT_FALSE(stdfs::exists(data_folder() / "sneaky"));
}

TEST_F(GrantsTest, EnsureDirectoryNeverFollowsALinkOutOfAnAllowedFolder) {
  const std::string outside = make_folder("outside");
  const stdfs::path default_folder = stdfs::canonical(pictures() / "TallMarsh");
  // The path asked for lies below the allowed folder as text, so the refusal has to come from
  // where the link leads.
  stdfs::create_directory_symlink(outside, default_folder / "link");
  EXPECT_EQ(ensure((default_folder / "link" / "new").string()).value,
            error_record("DIRECTORY_NOT_ALLOWED", kNotYetGranted));
  EXPECT_FALSE(stdfs::exists(outside + "/new"));

  // A granted folder below which a link leads into the application's data folder.
  const std::string granted = make_folder("granted");
  // The grant must succeed first, otherwise the refusal below would only show that the folder was
  // not granted. That check pins the refusal itself, not its code.
  ASSERT_TRUE(choose(granted).ok);
  stdfs::create_directory_symlink(data_folder(), granted + "/data-link");
  EXPECT_FALSE(ensure(granted + "/data-link/new").ok);
  EXPECT_FALSE(stdfs::exists(data_folder() / "new"));
}

TEST_F(GrantsTest, EnsureDirectoryOfAnExistingFolderAnswersItsNormalizedPath) {
  const stdfs::path default_folder = stdfs::canonical(pictures() / "TallMarsh");
  stdfs::create_directory(default_folder / "there");
  // Appending "" to a path adds a trailing slash, so the command receives ".../TallMarsh/./there/"
  // and has to answer ".../TallMarsh/there".
  Answer same = ensure((default_folder / "." / "there" / "").string());
  ASSERT_TRUE(same.ok) << same.value.dump();
  EXPECT_EQ(same.value, Json((default_folder / "there").string()));
}

TEST_F(GrantsTest, EnsureDirectoryRunsInsideAnOpenWriteSessionAndRefusesAnEndedOne) {
  Answer begun = test_app().call("begin_receipt_write", Json::object());
  ASSERT_TRUE(begun.ok) << begun.value.dump();
  const std::string write_id = begun.value.get<std::string>();
  const stdfs::path default_folder = stdfs::canonical(pictures() / "TallMarsh");

  // Passing the id makes the command part of the open session. The same id is used again after the
  // end, on an equally allowed path, so the session is the only thing that differs between success
  // and refusal.
  Answer inside = ensure((default_folder / "in-session").string(), write_id);
  EXPECT_TRUE(inside.ok) << inside.value.dump();

  ASSERT_TRUE(test_app().call("end_receipt_write", Json{{"writeId", write_id}}).ok);
  EXPECT_EQ(ensure((default_folder / "after-end").string(), write_id).value.at("code"), "STORAGE_OWNER_CHANGED");
  EXPECT_FALSE(stdfs::exists(default_folder / "after-end"));
}

TEST_F(GrantsTest, ASecondPickerCallWhileOneIsOpenFailsAtOnce) {
  auto picker_open = hold_picker_open();
  auto first = test_app().call_async("choose_save_directory");
  // Fixes the order of the two calls. Without this wait the second call could reach the picker
  // first and the expected answers would be swapped.
  picker_open.opened.wait();

  auto second = test_app().call_async("choose_save_directory");
  // The five seconds are an upper bound, not a delay. The assertion comes before get(), which
  // would block for as long as the second call waits.
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready) << "the second call does not wait for the picker";
  EXPECT_EQ(second.get().value, error_record("STORAGE_UNAVAILABLE", "儲存操作忙碌中，請稍後重試；原始資料已保留"));

  // Closing with nullopt plays a user who cancels: the first call then succeeds with null instead
  // of reporting an error.
  picker_open.close_with.set_value(std::nullopt);
  Answer cancelled = first.get();
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.value, Json(nullptr));
}

TEST_F(GrantsTest, ThePickerDoesNotHoldTheCaptureLockWhileOpen) {
  auto picker_open = hold_picker_open();
  auto picker = test_app().call_async("choose_save_directory");
  picker_open.opened.wait();
  // A picker can stay open as long as the user likes, so a lock held across it would stall this
  // command. It has to finish while close_with is still unset.
  auto made = test_app().call_async("ensure_directory",
                                    Json{{"path", (stdfs::canonical(pictures() / "TallMarsh") / "while-open").string()}});
  ASSERT_EQ(made.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(made.get().ok);
  // Has to come before picker.get(), which waits for the picker to close.
  picker_open.close_with.set_value(std::nullopt);
  EXPECT_TRUE(picker.get().ok);
}

// Layouts of the Pictures folder before the first start.
struct PicturesLayout {
  std::string name;
  std::vector<std::string> folders;  // made before setup
  std::vector<std::string> files;    // made before setup
  // Names relative to Pictures; each is tried by ensuring a child "x" in it.
  std::vector<std::string> allowed;  // usable after setup
  std::vector<std::string> refused;  // not usable after setup
  // Need not be usable: in CurrentIsAFile the proposed name is also in the refused list.
  std::string proposed;              // answer of get_default_picture_directory
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of the struct;
// otherwise a failing case would print the raw bytes of the layout.
void PrintTo(const PicturesLayout& layout, std::ostream* out) { *out << layout.name; }

class DefaultPhotoFolders : public ::testing::TestWithParam<PicturesLayout> {};

TEST_P(DefaultPhotoFolders, SetupRegistersTheExistingOnesAndProposesOne) {
  const PicturesLayout& layout = GetParam();
  // Runs before setup, which decides from the existing entries what it creates and registers;
  // folders made later would not test that choice.
  TestApp test_app([&](const TestProfile& profile) {
    for (const auto& f : layout.folders) stdfs::create_directories(profile.root().path() / "Pictures" / f);
    for (const auto& f : layout.files) write_file(profile.root().path() / "Pictures" / f, "x");
  });
  // canonical() fails on a missing path, so only the root is resolved and "Pictures" is appended
  // as text.
  const stdfs::path pictures = stdfs::canonical(test_app.profile().root().path()) / "Pictures";
  for (const auto& name : layout.allowed) {
    Answer made = test_app.call("ensure_directory", Json{{"path", (pictures / name / "x").string()}});
    EXPECT_TRUE(made.ok) << name << ": " << made.value.dump();
  }
  for (const auto& name : layout.refused) {
    Answer made = test_app.call("ensure_directory", Json{{"path", (pictures / name / "x").string()}});
    EXPECT_EQ(made.value, error_record("DIRECTORY_NOT_ALLOWED", kNotYetGranted)) << name;
  }
  // Standing after the refused loop, this also shows that the refused ensure created nothing. In
  // the other layouts the name exists anyway: made by setup, made beforehand, or as a file.
  if (layout.name == "OnlyFormer") {
    EXPECT_FALSE(stdfs::exists(pictures / "TallMarsh")) << "the current folder is not created beside the former one";
  }
  Answer proposed = test_app.call("get_default_picture_directory");
  ASSERT_TRUE(proposed.ok) << proposed.value.dump();
  EXPECT_EQ(proposed.value, Json((pictures / layout.proposed).string()));
}

// The former name is proposed only where nothing bears the current one. With both present the
// current one wins, and in the last row a plain file named TallMarsh is enough to keep it the
// proposal although it cannot be used. The names become part of the test names, so they must be
// unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DefaultPhotoFolders,
    ::testing::Values(PicturesLayout{"Neither", {}, {}, {"TallMarsh"}, {"MorrowLux"}, "TallMarsh"},
                      PicturesLayout{"OnlyFormer", {"MorrowLux"}, {}, {"MorrowLux"}, {"TallMarsh"}, "MorrowLux"},
                      PicturesLayout{"Both", {"TallMarsh", "MorrowLux"}, {}, {"TallMarsh", "MorrowLux"}, {}, "TallMarsh"},
                      PicturesLayout{"CurrentIsAFile", {"MorrowLux"}, {"TallMarsh"}, {"MorrowLux"}, {"TallMarsh"}, "TallMarsh"}),
    [](const auto& info) { return info.param.name; });

TEST(DefaultPictureDirectory, CreatesNothingAndFollowsTheUserFolderSettings) {
  TestApp test_app([](const TestProfile& profile) {
    write_file(profile.root().path() / "config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  });
  const stdfs::path pictures = stdfs::canonical(test_app.profile().root().path()) / "Bilder";
  ASSERT_TRUE(stdfs::is_directory(pictures / "TallMarsh")) << "setup made the default folder in the configured place";
  // Takes away what setup made, so that the answer below cannot come from a folder found on disk
  // and a folder created by the query would be noticed.
  stdfs::remove(pictures / "TallMarsh");
  Answer proposed = test_app.call("get_default_picture_directory");
  ASSERT_TRUE(proposed.ok) << proposed.value.dump();
  EXPECT_EQ(proposed.value, Json((pictures / "TallMarsh").string()));
  EXPECT_FALSE(stdfs::exists(pictures / "TallMarsh"));
}

TEST(DefaultPictureDirectory, AFolderNameThatIsNotUnicodeIsAnsweredWithReplacementCharacters) {
  TestApp test_app([](const TestProfile& profile) {
    // The byte FF occurs nowhere in valid UTF-8, and a JSON answer is UTF-8 text. It is answered
    // as U+FFFD, the bytes EF BF BD, so the answered text no longer names the folder on disk.
    write_file(profile.root().path() / "config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bild\xff\"\n");
  });
  const std::string root = stdfs::canonical(test_app.profile().root().path()).string();
  Answer proposed = test_app.call("get_default_picture_directory");
  // The default dump() throws on invalid UTF-8; with the replace handler a failure can still print
  // its message.
  ASSERT_TRUE(proposed.ok) << proposed.value.dump(-1, ' ', false, Json::error_handler_t::replace);
  EXPECT_EQ(proposed.value, Json(root + "/Bild\xef\xbf\xbd/TallMarsh"));
}

TEST(DefaultPictureDirectory, AnUnresolvedPicturesFolderIsAnError) {
  TestApp test_app;
  // Copied into a string because the pointer from getenv may not outlive the unsetenv. The app is
  // built before HOME goes away, and HOME is put back before the check, since the environment
  // belongs to the whole process.
  const std::string home = ::getenv("HOME");
  ::unsetenv("HOME");
  Answer proposed = test_app.call("get_default_picture_directory");
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(proposed.value, error_record("UNKNOWN", "無法判斷系統圖片資料夾"));
}

}  // namespace
}  // namespace kestrova::grants_testing
