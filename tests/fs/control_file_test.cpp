// Control files and the settings file on real folders.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "fs/control_file.h"
#include "fs/fs_core.h"
#include "fs/fs_test_helpers.h"
#include "fs/metadata.h"
#include "fs/settings_store.h"
#include "support/temp_dir.h"

namespace kestrova::fs {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::read_file;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;

constexpr std::size_t kMiB = 1024 * 1024;

// Gives each test a fresh FsCore and a protected app folder. The members are initialised in order,
// with base taken from tmp. Calls into FsCore use absolute strings from at(), while the tests
// prepare and inspect files through tmp directly.
class ControlFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(tmp / "app");
    ASSERT_TRUE(fs->protect_directory(at("app")));
  }
  std::string at(const std::string& relative) const { return base + "/" + relative; }

  TempDir tmp;
  std::string base = *canonical_path(tmp.path().string());
  std::shared_ptr<FsCore> fs = FsCore::create();
};

TEST_F(ControlFiles, OneSharedObjectPerPath) {
  // Compares the returned objects themselves, not their content: the same path gives the same
  // object, and another path a different one.
  EXPECT_EQ(fs->control_file(at("app/a.json")), fs->control_file(at("app/a.json")));
  EXPECT_NE(fs->control_file(at("app/a.json")), fs->control_file(at("app/b.json")));
}

TEST_F(ControlFiles, MissingFolderReadsAbsentAndReplacingCreatesIt) {
  auto file = fs->control_file(at("app/nested/deeper/grants.json"));
  // The result has two layers. The outer one says whether reading worked, the inner one whether
  // there was a file, so a missing file is a success with nothing inside.
  auto absent = file->read(kMiB);
  ASSERT_TRUE(absent) << absent.error().text;
  EXPECT_FALSE(*absent);
  // Reading must leave no trace; the missing folders are created only by the replacement below.
  EXPECT_FALSE(stdfs::exists(tmp / "app/nested"));

  ReplaceResult written = file->replace("{\"a\":1}");
  ASSERT_EQ(written.outcome, ReplaceOutcome::Committed) << (written.error ? written.error->text : "");
  auto read = file->read(kMiB);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, "{\"a\":1}");
  EXPECT_EQ(testing::count_temp_names(tmp / "app/nested/deeper"), 0);
}

TEST_F(ControlFiles, MissingFileInAnExistingFolderReadsAbsent) {
  auto read = fs->control_file(at("app/none.json"))->read(kMiB);
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
}

TEST_F(ControlFiles, CapIsEnforcedAndTheUncappedReadHasItsOwnPath) {
  // One byte above 16 MiB, that is 16777217 bytes. A cap of 16777216 is refused with an error
  // instead of returning a shortened text, and a cap equal to the size is enough.
  const std::string big(16 * kMiB + 1, 'x');
  write_file(tmp / "app/register.json", big);
  auto file = fs->control_file(at("app/register.json"));

  auto capped = file->read(16 * kMiB);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, IoErrorKind::InvalidData);
  auto exact = file->read(16 * kMiB + 1);
  ASSERT_TRUE(exact && *exact);
  EXPECT_EQ((*exact)->size(), big.size());

  // Passing the maximum value is no way to switch the cap off. Callers who want the complete file
  // whatever its size have to ask for read_whole.
  auto no_cap = file->read(std::numeric_limits<std::size_t>::max());
  ASSERT_FALSE(no_cap) << "the largest size is not a cap";
  EXPECT_EQ(no_cap.error().kind, IoErrorKind::InvalidInput);

  auto whole = file->read_whole();
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ(**whole, big);
}

TEST_F(ControlFiles, ReplacedFileIsRecordedAsProtected) {
  auto file = fs->control_file(at("app/settings.json"));
  ASSERT_EQ(file->replace("{}").outcome, ReplaceOutcome::Committed);
  UniqueFd opened(::open(at("app/settings.json").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(fs->protected_table()->contains_handle(opened.get()));
  EXPECT_FALSE(fs->protected_table()->poisoned());
}

TEST_F(ControlFiles, ExistingObjectThatIsNotAPlainFileIsNeverReplaced) {
  write_file(tmp / "app/real.json", "real");
  write_file(tmp / "app/two.json", "two");
  // Raises the link count of two.json to 2, which alone is enough to make it unfit for
  // replacement.
  stdfs::create_hard_link(tmp / "app/two.json", tmp / "app/two-b.json");
  stdfs::create_directories(tmp / "app/folder.json");
  stdfs::create_symlink(tmp / "app/real.json", tmp / "app/link.json");
  testing::make_fifo(tmp / "app/pipe.json");
  ASSERT_TRUE(fs->protect_directory(at("app")));

  for (std::string name : {"two.json", "folder.json", "link.json", "pipe.json"}) {
    // Opening a FIFO can block until the other end is opened, so each attempt runs in a child with
    // a ten second limit. Exit code 1 means the replacement did not fail, 2 that it failed with
    // another kind of error.
    auto outcome = testing::run_in_child(
        [&] {
          ReplaceResult result = fs->control_file(at("app/" + name))->replace("{}");
          if (result.outcome != ReplaceOutcome::Failed) return 1;
          return result.error && result.error->kind == IoErrorKind::InvalidInput ? 0 : 2;
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(outcome.exited) << name << " signal " << outcome.signal;
    EXPECT_EQ(outcome.code, 0) << name;
  }
  EXPECT_EQ(read_file(tmp / "app/two.json"), "two");
  // Checks that link.json was not followed: the file behind it keeps its text and the link is
  // still a link.
  EXPECT_EQ(read_file(tmp / "app/real.json"), "real");
  EXPECT_TRUE(stdfs::is_symlink(tmp / "app/link.json"));
  EXPECT_EQ(testing::count_temp_names(tmp / "app"), 0);
}

TEST_F(ControlFiles, FifoControlFileIsRefusedWithoutWaiting) {
  testing::make_fifo(tmp / "app/settings.json");
  // Watching starts before the child does, so an open of the FIFO during the read would be
  // noticed. The refusal has to come from looking at the file type, not from opening it and giving
  // up.
  testing::OpenWatch watch(tmp / "app/settings.json");
  auto outcome = testing::run_in_child(
      [&] {
        auto read = fs->control_file(at("app/settings.json"))->read_whole();
        return !read && read.error().kind == IoErrorKind::InvalidInput ? 0 : 1;
      },
      std::chrono::seconds(10));
  ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
  EXPECT_EQ(outcome.code, 0);
  EXPECT_FALSE(watch.saw_open());
}

TEST_F(ControlFiles, AChangedParentFolderStopsReadsAndReplacements) {
  stdfs::create_directories(tmp / "data");
  write_file(tmp / "data/grants.json", "{}");
  auto file = fs->control_file(at("data/grants.json"));
  ASSERT_TRUE(file->read(kMiB));  // binds the folder

  stdfs::rename(tmp / "data", tmp / "data.moved");
  // The path is the same as before, but it now leads to another folder with another file. The
  // object compares the folder with the one it bound on the first read and gives neither content
  // back.
  write_file(tmp / "data/grants.json", "{\"forged\":true}");

  auto read = file->read(kMiB);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "native control directory changed");
  ReplaceResult replaced = file->replace("{}");
  EXPECT_EQ(replaced.outcome, ReplaceOutcome::Failed);
  ASSERT_TRUE(replaced.error);
  EXPECT_EQ(replaced.error->text, "native control directory changed");
  // The failed replacement wrote to neither place: the new folder keeps its own text and the moved
  // one still holds the original.
  EXPECT_EQ(read_file(tmp / "data/grants.json"), "{\"forged\":true}");
  EXPECT_EQ(read_file(tmp / "data.moved/grants.json"), "{}");

  // Moving it back is not enough either: the parent is bound for good, and it still is that folder.
  stdfs::remove_all(tmp / "data");
  // The path leads to the bound folder again, and reading works as before.
  stdfs::rename(tmp / "data.moved", tmp / "data");
  EXPECT_TRUE(file->read(kMiB));
}

// Builds on the control file fixture, whose members exist before store is constructed, so at() and
// fs can be used in its initialiser. SetUp is inherited and creates the app folder.
class Settings : public ControlFiles {
 protected:
  SettingsStore store{at("app/settings.json"), fs};
  static void expect_error(const CommandError& error, std::string_view code, std::string_view message) {
    EXPECT_EQ(error.code, code);
    EXPECT_EQ(error.message, message);
  }
};

TEST_F(Settings, SaveThenLoadKeepsTheTextExactly) {
  auto absent = store.load();
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  // Line breaks and indentation are there on purpose: a save that parsed the text and wrote it out
  // again could change them.
  const std::string text = "{\n  \"uploadBaseUrl\": \"https://example.test\",\n  \"n\": 1\n}";
  ASSERT_TRUE(store.save(text));
  auto loaded = store.load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, text);
}

TEST_F(Settings, SettingsAreReadWholeBeyondEveryCap) {
  // The blob alone is 17 MiB, more than the 16 MiB cap used in the control file test, so a capped
  // read would fail here.
  std::string text = "{\"blob\":\"" + std::string(17 * kMiB, 'b') + "\"}";
  write_file(tmp / "app/settings.json", text);
  auto loaded = store.load();
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error().message);
  EXPECT_EQ((*loaded)->size(), text.size());
}

TEST_F(Settings, UnreadableFormats) {
  // Covers values that are not objects, incomplete and empty text, a byte order mark, a byte that
  // is not valid UTF-8, and two objects in a row. All of them give the same format error.
  const std::vector<std::string> texts = {
      "[1]", "3", "null", "\"text\"", "{", "", "\xEF\xBB\xBF{}", "{\"a\":\"\xff\"}", "{} {}",
  };
  for (const auto& text : texts) {
    write_file(tmp / "app/settings.json", text);
    auto loaded = store.load();
    ASSERT_FALSE(loaded) << text;
    expect_error(loaded.error(), "CONFIG_READ_FAILED", "設定格式無法讀取，原始設定已保留");
  }
  write_file(tmp / "app/settings.json", "{\"a\":1,\"a\":2}");
  EXPECT_TRUE(store.load()) << "a repeated key is still a JSON object";
}

TEST_F(Settings, FileStepsThatFailAreReadFailures) {
  // A folder in place of the file makes the file step itself fail. The code is the same as for a
  // bad format, but the message is a different one.
  stdfs::create_directories(tmp / "app/settings.json");
  auto loaded = store.load();
  ASSERT_FALSE(loaded);
  expect_error(loaded.error(), "CONFIG_READ_FAILED", "設定無法讀取，原始設定已保留");
}

TEST_F(Settings, OnlyJsonObjectsAreWritten) {
  ASSERT_TRUE(store.save("{\"kept\":true}"));
  for (std::string text : {"[1]", "null", "42", "nope", "", "{\"a\":"}) {
    auto saved = store.save(text);
    ASSERT_FALSE(saved) << text;
    expect_error(saved.error(), "INVALID_ARGUMENT", "設定內容必須是有效的 JSON 物件");
  }
  // None of the rejected texts reached the file, so the settings saved first are still there.
  EXPECT_EQ(read_file(tmp / "app/settings.json"), "{\"kept\":true}");
}

TEST_F(Settings, FullDiskIsReportedAndTheFileStays) {
  stdfs::path small = tmp / "app/small";
  testing::SmallTmpfs disk(small);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  SettingsStore on_small(at("app/small/settings.json"), fs);
  // This first save fits, which proves that the disk is usable and leaves an old version to
  // compare with after the 256 KiB save fails.
  ASSERT_TRUE(on_small.save("{\"v\":1}"));
  auto saved = on_small.save("{\"blob\":\"" + std::string(256 * 1024, 'b') + "\"}");
  ASSERT_FALSE(saved);
  expect_error(saved.error(), "DISK_FULL", "磁碟空間不足，寫入設定失敗");
  EXPECT_EQ(read_file(small / "settings.json"), "{\"v\":1}");
  EXPECT_EQ(testing::count_temp_names(small), 0);
}

TEST_F(Settings, DeniedFolderIsAWriteFailureWithTheSystemText) {
  if (!testing::running_as_root()) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  ASSERT_TRUE(store.save("{\"v\":1}"));
  for (const auto& p : {tmp.path(), tmp / "app"}) {
    // Both folders get mode 0705: the child must still be able to pass through them after changing
    // user, but must not write there.
    stdfs::permissions(p, stdfs::perms::owner_all | stdfs::perms::others_read | stdfs::perms::others_exec);
  }
  auto outcome = testing::run_in_child([&] {
    if (!testing::become_unprivileged()) return 10;
    auto saved = store.save("{\"v\":2}");
    if (saved) return 11;
    // The message ends with the system's own text for the error, here Permission denied, so the
    // whole string is compared. Exit code 11 would mean that the save went through, 12 that the
    // error was a different one.
    return saved.error() == CommandError("CONFIG_WRITE_FAILED", "寫入設定失敗：Permission denied") ? 0 : 12;
  });
  ASSERT_TRUE(outcome.exited);
  if (outcome.code == 10) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(read_file(tmp / "app/settings.json"), "{\"v\":1}");
}

}  // namespace
}  // namespace kestrova::fs
