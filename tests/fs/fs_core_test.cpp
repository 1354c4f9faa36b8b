// FsCore's access rules on real folders: what may be reached, through which links, and
// the error records of each refusal.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs/fs_core.h"
#include "fs/fs_test_helpers.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "support/temp_dir.h"

namespace kestrova::fs {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;

// Expected where a granted folder was swapped, or where something protected is met below a granted
// one. A path without any grant expects a different text, so the two refusals must not be merged.
constexpr std::string_view kGrantChanged = "資料夾授權已變更，請重新選擇儲存資料夾";

// Each test starts from three sibling folders: "photos" is registered, "app" is protected and
// "outside" is neither. Tests tell a refusal for a missing grant from a refusal for protection by
// choosing among them.
class FsCoreAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(tmp / "photos");
    stdfs::create_directories(tmp / "app");
    stdfs::create_directories(tmp / "outside");
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on both
    // calls having succeeded.
    ASSERT_TRUE(fs->protect_directory(at("app")));
    ASSERT_TRUE(fs->register_allowed_directory(at("photos"), record_source()));
  }
  // Joins text only and normalizes nothing, so a case such as "photos/../outside" reaches FsCore
  // exactly as written.
  std::string at(const std::string& relative) const { return base + "/" + relative; }
  // The callback appends to `sources` through `this` and always reports success. It must not be
  // called after the fixture is gone.
  RegisterSource record_source() {
    return [this](const std::string& path, const DirectoryIdentity& identity) -> Status {
      sources.emplace_back(path, identity);
      return {};
    };
  }
  static void expect_error(const CommandError& error, std::string_view code, std::string_view message) {
    EXPECT_EQ(error.code, code);
    EXPECT_EQ(error.message, message);
  }

  TempDir tmp;
  // Default initializers run in declaration order, so `tmp` has to stay above this line. The
  // canonical form lets returned paths be compared with at() as plain text, even if the temporary
  // folder is itself reached through a link. Destruction runs the other way round, so the fixture
  // lets go of `fs` before `tmp` is destroyed.
  std::string base = *canonical_path(tmp.path().string());
  std::shared_ptr<FsCore> fs = FsCore::create();
  std::vector<std::pair<std::string, DirectoryIdentity>> sources;
};

TEST_F(FsCoreAccess, RegisteringRecordsTheFolderAsASource) {
  // SetUp passes a callback only when it registers "photos", so a single entry shows that the
  // callback ran exactly once.
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].first, at("photos"));
  auto held = open_directory_nofollow(at("photos"));
  // The identity is compared with one read from a newly opened handle, so the record must describe
  // the folder itself and not just its name.
  EXPECT_EQ(sources[0].second, *file_identity(held->get()));
}

// The links cross the border in both directions: two lead out of "photos" and one leads into it.
// The answer has to depend on where the path ends up, not on how it is spelled.
TEST_F(FsCoreAccess, AllowedPathsAndLinks) {
  write_file(tmp / "outside/secret.txt", "s");
  write_file(tmp / "photos/r.json", "{}");
  stdfs::create_directory_symlink(tmp / "outside", tmp / "photos/out-link");
  stdfs::create_directory_symlink(tmp / "app", tmp / "photos/app-link");
  stdfs::create_directory_symlink(tmp / "photos", tmp / "outside/in-link");
  struct Case {
    std::string path;
    bool allowed;
  };
  // "photos-extra/x" begins with the same letters as "photos" but is not below it, so a bare text
  // prefix comparison would wrongly accept it. "outside/in-link/r.json" is the opposite case: its
  // text lies outside the grant, yet it leads to photos/r.json.
  const std::vector<Case> cases = {
      {"photos", true},
      {"photos/r.json", true},
      {"photos/2024/05/new.json", true},  // missing levels below an allowed folder
      {"photos/./r.json", true},
      {"outside/secret.txt", false},
      {"app/settings.json", false},
      {"photos/out-link/secret.txt", false},  // a link leading out of the allowed folder
      {"photos/out-link/missing/x", false},
      {"photos/app-link/settings.json", false},  // a link into a protected folder
      {"outside/in-link/r.json", true},           // resolves to a path below the allowed folder
      {"photos-extra/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fs->is_allowed(at(c.path)), c.allowed) << c.path;
}

TEST_F(FsCoreAccess, PathRuleMessages) {
  struct Case {
    std::string text;
    std::string code;
    std::string message;
  };
  // Longer than the 255 bytes that Linux file systems commonly allow for one name, while the whole
  // path stays short.
  const std::string long_name(300, 'n');
  // The loop adds 11 characters at a time until the text has at least 5000, which is beyond the
  // 4096 bytes of PATH_MAX. Every single name stays short, so only the total length can be the
  // cause of the refusal.
  std::string long_path = at("photos");
  while (long_path.size() < 5000) long_path += "/abcdefghij";
  // The first four rows fail on the text of the path alone and give INVALID_ARGUMENT. The two
  // overlong paths start with the registered folder but still get the same answer as a path that
  // has no grant.
  const std::vector<Case> cases = {
      {"", "INVALID_ARGUMENT", "路徑不可為空"},
      {"  ", "INVALID_ARGUMENT", "路徑不可為空"},
      {"photos/x", "INVALID_ARGUMENT", "路徑必須是絕對路徑"},
      {at("photos/../outside"), "INVALID_ARGUMENT", "路徑不得包含 .."},
      {at("photos/" + long_name), "DIRECTORY_NOT_ALLOWED", "此資料夾尚未授權，請重新選擇儲存資料夾"},
      {long_path, "DIRECTORY_NOT_ALLOWED", "此資料夾尚未授權，請重新選擇儲存資料夾"},
      {at("outside/new"), "DIRECTORY_NOT_ALLOWED", "此資料夾尚未授權，請重新選擇儲存資料夾"},
  };
  // The failure output is cut to 80 characters because one of the paths is thousands of characters
  // long.
  for (const auto& c : cases) {
    auto made = fs->ensure_allowed_directory(c.text);
    ASSERT_FALSE(made) << c.text.substr(0, 80);
    expect_error(made.error(), c.code, c.message);
  }
  // The refusal has to come before any folder is made; a check that ran after creation would leave
  // "outside/new" behind.
  EXPECT_FALSE(stdfs::exists(tmp / "outside/new"));
}

TEST_F(FsCoreAccess, EnsureCreatesEveryMissingLevel) {
  auto made = fs->ensure_allowed_directory(at("photos/2024/05"));
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, at("photos/2024/05"));
  EXPECT_TRUE(stdfs::is_directory(tmp / "photos/2024/05"));
  // Asking again for a chain that now exists must succeed, so callers need not test for the folder
  // first.
  auto again = fs->ensure_allowed_directory(at("photos/2024/05"));
  ASSERT_TRUE(again);
  // The returned path is usable as input: it opens as an allowed folder without further
  // conversion.
  EXPECT_TRUE(fs->open_allowed_directory(*made));
}

TEST_F(FsCoreAccess, SwappedAllowedFolderIsRefused) {
  // After these two steps the path text is the same as when it was registered, but it names
  // another folder. The grant belongs to the moved one, so nothing below the new "photos" may
  // pass.
  stdfs::rename(tmp / "photos", tmp / "photos.moved");
  stdfs::create_directories(tmp / "photos/sub");
  EXPECT_FALSE(fs->is_allowed(at("photos/sub")));
  auto opened = fs->open_allowed_directory(at("photos/sub"));
  ASSERT_FALSE(opened);
  expect_error(opened.error(), "DIRECTORY_NOT_ALLOWED", kGrantChanged);
  // The same swap is answered with a different text here: opening reports a changed grant, while
  // ensuring a folder reports that there is none. Both carry the same code.
  auto made = fs->ensure_allowed_directory(at("photos/sub/x"));
  ASSERT_FALSE(made);
  expect_error(made.error(), "DIRECTORY_NOT_ALLOWED", "此資料夾尚未授權，請重新選擇儲存資料夾");
  // Nothing may be created inside the folder that took the registered one's place.
  EXPECT_FALSE(stdfs::exists(tmp / "photos/sub/x"));
}

TEST_F(FsCoreAccess, DeepestRegisteredFolderWins) {
  stdfs::create_directories(tmp / "photos/inner/x");
  ASSERT_TRUE(fs->register_allowed_directory(at("photos/inner"), record_source()));
  // Both "photos" and "photos/inner" cover this path. The deeper one is chosen, so the rest is
  // "x/y" and not "inner/x/y". The last level does not exist, which does not hinder the lookup.
  auto root = fs->resolve_allowed_root(at("photos/inner/x/y"));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->rest, "x/y");
  auto inner = open_directory_nofollow(at("photos/inner"));
  // The rest only makes sense relative to the root handle, so the handle must belong to
  // "photos/inner" too; a pair from two different folders would lead to a wrong place.
  EXPECT_EQ(metadata_of(root->root->get())->key, metadata_of(inner->get())->key);

  // A sibling of "inner" is covered by the outer folder alone and falls back to it.
  auto outer = fs->resolve_allowed_root(at("photos/other"));
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->rest, "other");
}

TEST_F(FsCoreAccess, ApplicationFolderInsideARegisteredFolderStaysOut) {
  stdfs::create_directories(tmp / "photos/appdata");
  write_file(tmp / "photos/appdata/settings.json", "{}");
  // Protection is added after the surrounding folder was registered and still wins over that
  // earlier grant.
  ASSERT_TRUE(fs->protect_directory(at("photos/appdata")));
  EXPECT_FALSE(fs->is_allowed(at("photos/appdata/settings.json")));
  // A file and a folder in the same protected place are refused with different codes and texts, so
  // both ways in are checked.
  auto opened = fs->open_allowed_file(at("photos/appdata/settings.json"));
  ASSERT_FALSE(opened);
  expect_error(opened.error(), "FILE_NOT_ALLOWED", "該檔案不在應用程式允許的範圍內");
  auto dir = fs->open_allowed_directory(at("photos/appdata"));
  ASSERT_FALSE(dir);
  expect_error(dir.error(), "DIRECTORY_NOT_ALLOWED", kGrantChanged);
}

TEST_F(FsCoreAccess, OpeningFiles) {
  write_file(tmp / "photos/ok.json", "{}");
  write_file(tmp / "photos/two.json", "{}");
  // Gives the file behind two.json a second name. The content is harmless, but a file with more
  // than one hard link is refused.
  stdfs::create_hard_link(tmp / "photos/two.json", tmp / "photos/two-b.json");
  stdfs::create_symlink(tmp / "photos/ok.json", tmp / "photos/link.json");
  write_file(tmp / "outside/x.json", "{}");
  stdfs::create_symlink(tmp / "outside/x.json", tmp / "photos/out.json");
  stdfs::create_directories(tmp / "photos/folder.json");
  struct Case {
    std::string name;
    std::string code;  // empty: opens
    std::string message;
  };
  // link.json and out.json are both links and fail differently. The first leads to a file within
  // the grant and is refused as unsafe to read, while the second leads outside and is refused as
  // not allowed.
  const std::vector<Case> cases = {
      {"ok.json", "", ""},
      {"two.json", "STORAGE_UNAVAILABLE", "無法安全讀取收據檔案"},
      {"missing.json", "FILE_NOT_FOUND", "收據檔案不存在"},
      {"link.json", "STORAGE_UNAVAILABLE", "無法安全讀取收據檔案"},  // a link at the name is never followed
      {"out.json", "FILE_NOT_ALLOWED", "該檔案不在應用程式允許的範圍內"},
      {"folder.json", "STORAGE_UNAVAILABLE", "無法安全讀取收據檔案"},
  };
  for (const auto& c : cases) {
    auto opened = fs->open_allowed_file(at("photos/" + c.name));
    if (c.code.empty()) {
      EXPECT_TRUE(opened) << c.name;
    } else {
      ASSERT_FALSE(opened) << c.name;
      expect_error(opened.error(), c.code, c.message);
    }
  }
}

TEST_F(FsCoreAccess, AFifoNamedLikeATargetIsNotOpened) {
  testing::make_fifo(tmp / "photos/receipt.json");
  testing::OpenWatch watch(tmp / "photos/receipt.json");
  // Opening a FIFO for reading normally blocks until a writer appears. In a child with a 10 second
  // limit, a wrong open ends as a failed assertion instead of a test run that hangs.
  auto outcome = testing::run_in_child(
      [&] {
        auto opened = fs->open_allowed_file(at("photos/receipt.json"));
        return !opened && opened.error().code == "STORAGE_UNAVAILABLE" ? 0 : 1;
      },
      std::chrono::seconds(10));
  ASSERT_TRUE(outcome.exited) << "child ended by signal " << outcome.signal;
  EXPECT_EQ(outcome.code, 0);
  // The error code alone could also come from opening the pipe and rejecting it afterwards; the
  // watch shows that no open took place at all.
  EXPECT_FALSE(watch.saw_open());
}

TEST_F(FsCoreAccess, RecordedFileIsRefusedByHandle) {
  write_file(tmp / "photos/recorded.json", "{}");
  {
    UniqueFd file(::open(at("photos/recorded.json").c_str(), O_RDONLY | O_CLOEXEC));
    // Once check_file has accepted this handle, opening the same file by path is refused, although
    // a plain file with one name directly below "photos" opens otherwise.
    ASSERT_TRUE(fs->protected_table()->check_file(file.get()));
  }
  auto opened = fs->open_allowed_file(at("photos/recorded.json"));
  ASSERT_FALSE(opened);
  expect_error(opened.error(), "DIRECTORY_NOT_ALLOWED", kGrantChanged);
}

TEST_F(FsCoreAccess, StorageFolderCheck) {
  write_file(tmp / "outside/file", "x");
  struct Case {
    std::string path;
    std::string message;  // empty: accepted
  };
  // "outside" is accepted although it was never registered, so this check asks for no grant. The
  // refusals fall in two groups: folders that are missing, not folders or protected, and paths
  // that could not be checked at all, being relative or having a 300 character name.
  const std::vector<Case> cases = {
      {at("outside"), ""},
      {at("outside/missing"), "此資料夾不可用作收據儲存位置"},
      {at("outside/file"), "此資料夾不可用作收據儲存位置"},
      {at("app"), "此資料夾不可用作收據儲存位置"},
      {"relative", "無法確認資料夾授權"},
      {at("photos/" + std::string(300, 'n')), "無法確認資料夾授權"},
  };
  for (const auto& c : cases) {
    auto checked = fs->open_storage_directory(c.path);
    if (c.message.empty()) {
      ASSERT_TRUE(checked) << c.path;
      EXPECT_EQ(*checked, c.path);
    } else {
      ASSERT_FALSE(checked) << c.path;
      expect_error(checked.error(), "DIRECTORY_NOT_ALLOWED", c.message);
    }
  }
}

TEST_F(FsCoreAccess, PickerMapIsReplacedWholeOrNotAtAll) {
  stdfs::create_directories(tmp / "granted-a");
  stdfs::create_directories(tmp / "granted-b");
  // The result of opening is used without a check, so the folder must exist when this is called.
  auto handle_of = [&](const std::string& relative) {
    return std::make_shared<const UniqueFd>(std::move(*open_directory_nofollow(at(relative))));
  };
  ASSERT_TRUE(fs->replace_picker_directories({{at("granted-a"), handle_of("granted-a")}}));
  EXPECT_TRUE(fs->is_allowed(at("granted-a/x")));

  // The handles are taken before the swap below. Afterwards the path "granted-b" names a new
  // folder while its handle still holds the moved one. The entry for "granted-a" remains valid,
  // yet one bad entry must reject the whole map.
  DirectoryHandles stale{{at("granted-b"), handle_of("granted-b")}, {at("granted-a"), handle_of("granted-a")}};
  stdfs::rename(tmp / "granted-b", tmp / "granted-b.moved");
  stdfs::create_directories(tmp / "granted-b");
  auto replaced = fs->replace_picker_directories(std::move(stale));
  ASSERT_FALSE(replaced);
  expect_error(replaced.error(), "DIRECTORY_NOT_ALLOWED", kGrantChanged);
  EXPECT_TRUE(fs->is_allowed(at("granted-a/x"))) << "the previous map stays in force";
  EXPECT_FALSE(fs->is_allowed(at("granted-b/x")));

  // An empty map is a valid replacement and withdraws the earlier picker grants.
  ASSERT_TRUE(fs->replace_picker_directories({}));
  EXPECT_FALSE(fs->is_allowed(at("granted-a/x")));
}

TEST_F(FsCoreAccess, DefaultSaveFolder) {
  stdfs::create_directories(tmp / "pictures");
  // "pictures" exists but has no grant, and "TallMarsh" does not exist. The call has to create the
  // folder, allow it and hand it to the callback, as the checks below show one by one.
  auto made = validate_default_save_directory(*fs, at("pictures/TallMarsh"), record_source());
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, at("pictures/TallMarsh"));
  EXPECT_TRUE(stdfs::is_directory(tmp / "pictures/TallMarsh"));
  EXPECT_TRUE(fs->is_allowed(at("pictures/TallMarsh/a.jpg")));
  // The last entry is the one to look at, since SetUp has already recorded "photos".
  EXPECT_EQ(sources.back().first, at("pictures/TallMarsh"));
}

TEST_F(FsCoreAccess, DefaultSaveFolderRefusals) {
  stdfs::create_directories(tmp / "pictures");
  // The target does not exist, so the link dangles. Creating folders through it would make
  // "elsewhere", which is what the later check looks for.
  stdfs::create_directory_symlink(tmp / "elsewhere/new", tmp / "pictures/Linked");
  auto failing_source = [](const std::string&, const DirectoryIdentity&) -> Status {
    return fail("STORAGE_UNAVAILABLE", "影像來源登記無法安全讀取或保存，原始資料已保留");
  };
  struct Case {
    std::string path;
    RegisterSource source;
  };
  const std::vector<Case> cases = {
      {at("pictures/Linked"), record_source()},
      {at("app/TallMarsh"), record_source()},
  };
  for (const auto& c : cases) {
    auto made = validate_default_save_directory(*fs, c.path, c.source);
    ASSERT_FALSE(made) << c.path;
    expect_error(made.error(), "DIRECTORY_NOT_ALLOWED", "預設儲存資料夾無法使用，請重新選擇資料夾");
    // A failed call must not leave a grant behind for the refused folder.
    EXPECT_FALSE(fs->is_allowed(c.path + "/x.jpg")) << c.path;
  }
  EXPECT_FALSE(stdfs::exists(tmp / "elsewhere")) << "a link is refused before anything is created";

  // A register that refuses to record the folder withholds no default folder: the sidecar
  // writes that need it are refused with its own text.
  auto made = validate_default_save_directory(*fs, at("pictures/Refused"), failing_source);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(fs->is_allowed(at("pictures/Refused") + "/x.jpg"));
}

TEST_F(FsCoreAccess, ProtectDirectoryRefusesWhatCannotBeNormalized) {
  auto result = fs->protect_directory("relative/app");
  ASSERT_FALSE(result);
  expect_error(result.error(), "DIRECTORY_NOT_ALLOWED", "無法保護應用程式資料夾");
}

TEST_F(FsCoreAccess, AFailedGuardStopsAllStorageWork) {
  write_file(tmp / "photos/ok.json", "{}");
  stdfs::rename(tmp / "app", tmp / "app.moved");
  stdfs::create_directories(tmp / "app");
  // This call meets the swapped folder and fails, and the refusals further down follow from that
  // failure. It has to run before the original folder is put back, or there would be no mismatch
  // to find.
  auto guard = fs->protected_guard();
  ASSERT_FALSE(guard);
  expect_error(guard.error(), "DIRECTORY_NOT_ALLOWED", kGrantChanged);
  // Putting the folder back does not help: the table stays poisoned.
  stdfs::remove(tmp / "app");
  // The very same folder returns under its old name, so path and identity fit again. Only a
  // remembered failure can explain the refusals that follow.
  stdfs::rename(tmp / "app.moved", tmp / "app");
  EXPECT_FALSE(fs->is_allowed(at("photos/ok.json")));
  EXPECT_FALSE(fs->open_allowed_file(at("photos/ok.json")));
  EXPECT_FALSE(fs->open_allowed_directory(at("photos")));
  EXPECT_FALSE(fs->protected_guard());
  EXPECT_FALSE(fs->protect_directory(at("app")));
  stdfs::create_directories(tmp / "more");
  EXPECT_FALSE(fs->register_allowed_directory(at("more"), record_source()));
}

TEST_F(FsCoreAccess, DeniedFolderCreationIsAGrantChange) {
  if (!testing::running_as_root()) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  // Other users may pass through the temporary folder, and may read and enter "photos", but may
  // not write to it. This way the path check succeeds for "photos/new" and only the creation is
  // denied.
  stdfs::permissions(tmp.path(), stdfs::perms::owner_all | stdfs::perms::group_exec | stdfs::perms::others_exec);
  stdfs::permissions(tmp / "photos", stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                                          stdfs::perms::others_read | stdfs::perms::others_exec);
  // Privileges are dropped in a child because the step cannot be undone. Each exit code names the
  // step that failed: 11 the path check, 12 an unexpected success, 13 a wrong error.
  auto outcome = testing::run_in_child([&] {
    if (!testing::become_unprivileged()) return 10;
    if (!fs->is_allowed(at("photos/new"))) return 11;
    auto made = fs->ensure_allowed_directory(at("photos/new"));
    if (made) return 12;
    if (made.error().code != "DIRECTORY_NOT_ALLOWED" || made.error().message != kGrantChanged) return 13;
    return 0;
  });
  ASSERT_TRUE(outcome.exited);
  // Code 10 means the user switch itself was impossible, which says nothing about FsCore and so
  // skips the test.
  if (outcome.code == 10) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(outcome.code, 0);
  EXPECT_FALSE(stdfs::exists(tmp / "photos/new"));
}

}  // namespace
}  // namespace kestrova::fs
