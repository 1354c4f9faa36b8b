// A scan is one consistent snapshot: it never overlaps a write session, and a folder that
// changes while it is built fails the begin as a whole.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "scans/scan_fixture.h"

namespace kestrova::receipts {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using kestrova::testing::write_file;
using testing::BegunScan;
using testing::ScanTest;

class ScanConsistency : public ScanTest {
 protected:
  // Sets the file's modification time well into the past, so that a rewrite within the
  // same clock tick still changes it.
  void age(const std::string& name) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
};

TEST_F(ScanConsistency, BeginWaitsForAnOpenWriteSession) {
  write_sidecar("a.jpg.json", "{}");
  Answer session = app_.call("begin_receipt_write", Json::object());
  ASSERT_TRUE(session.ok) << session.value.dump();
  auto pending = app_.call_async("begin_receipt_metadata_scan", {{"directory", folder_}});
  EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout) << "the scan did not wait for the session";
  app_.call("end_receipt_write", {{"writeId", session.value}});
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  Answer begun_after = pending.get();
  EXPECT_TRUE(begun_after.ok) << begun_after.value.dump();
}

TEST_F(ScanConsistency, BeginGivesUpAfterFourSecondsOfAnOpenSession) {
  Answer session = app_.call("begin_receipt_write", Json::object());
  ASSERT_TRUE(session.ok);
  auto started = std::chrono::steady_clock::now();
  Answer refused = begin();
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(refused.value, error("STORAGE_UNAVAILABLE", "原生資料鎖無法安全使用，請稍後重試"));
  EXPECT_GE(waited, 3900ms);
  app_.call("end_receipt_write", {{"writeId", session.value}});
  begun();
  begun();  // the failed begin released its slot
}

TEST_F(ScanConsistency, AWriteSessionWaitsWhileAScanIsBuilt) {
  write_sidecar("a.jpg.json", "{}");
  // Sessions and scans share a lane as well; the session is opened on the state directly so
  // that only the capture lock can hold it back. Read 2 comes while the only item is listed.
  ReceiptWrites& writes = *app_.app().states().receipt_writes;
  std::future<Result<std::string>> session;
  clock_->on_read(2, [&] {
    session = std::async(std::launch::async, [&] { return writes.begin(std::nullopt); });
    EXPECT_EQ(session.wait_for(300ms), std::future_status::timeout) << "a session began inside a scan";
  });
  begun();
  ASSERT_TRUE(session.valid());
  auto opened = session.get();
  ASSERT_TRUE(opened) << opened.error().message;
  writes.end(*opened);
}

TEST_F(ScanConsistency, AChangeDuringTheBuildFailsTheBegin) {
  // The folder holds one sidecar and one photo. Clock reads during a begin: 1 at the start,
  // then one before each listed item, then one before the sidecar is checked again. Read 4
  // comes after the folder was read and before anything is checked again.
  struct Case {
    std::string what;
    std::function<void()> change;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"sidecar rewritten in place, same length", [&] { write_file(at("a.jpg.json"), "{2}"); }, incomplete()},
      // Only the status-change time tells this one apart; a tick of the clock passes first.
      {"sidecar rewritten with its modification time put back",
       [&] {
         std::this_thread::sleep_for(20ms);
         write_file(at("a.jpg.json"), "{3}");
         age("a.jpg.json");
       },
       incomplete()},
      {"sidecar replaced by a rename",
       [&] {
         write_file(at("staging"), "{1}");
         stdfs::rename(at("staging"), at("a.jpg.json"));
       },
       incomplete()},
      {"sidecar added", [&] { write_file(at("b.jpg.json"), "{}"); }, incomplete()},
      {"other file added", [&] { write_file(at("b.jpg"), ""); }, incomplete()},
      {"photo renamed", [&] { stdfs::rename(at("a.jpg"), at("c.jpg")); }, incomplete()},
      {"sidecar given another link", [&] { stdfs::create_hard_link(at("a.jpg.json"), at("a2")); },
       error("STORAGE_UNAVAILABLE", "無法安全讀取收據檔案")},
      {"sidecar removed", [&] { stdfs::remove(at("a.jpg.json")); }, error("FILE_NOT_FOUND", "收據檔案不存在")},
  };
  for (const auto& c : cases) {
    for (const auto& entry : stdfs::directory_iterator(folder_)) stdfs::remove_all(entry.path());
    write_sidecar("a.jpg.json", "{1}");
    write_file(at("a.jpg"), "jpeg");
    age("a.jpg.json");
    clock_->on_read(4, c.change);
    Answer answer = begin();
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_EQ(answer.value, c.expected) << c.what;
  }
  // Every failed begin released its slot and kept nothing.
  clock_->on_read(0, [] {});
  begun();
  begun();
}

TEST_F(ScanConsistency, CaptureLockReplacedDuringTheBuildDiscardsTheScan) {
  write_sidecar("a.jpg.json", "{}");
  const stdfs::path data = stdfs::path(app_.app().states().receipt_metadata_scans->scans_directory()).parent_path();
  const std::string lock_file = (data / "native-locks/capture/metadata.lock").string();
  clock_->on_read(3, [&] {
    stdfs::rename(lock_file, lock_file + ".moved");
    write_file(lock_file, "");
  });
  EXPECT_EQ(begin().value,
            error("STORAGE_COMMIT_UNCERTAIN", "收據操作已執行，但寫入鎖位置已變更，請重新讀取後再繼續。"));
  stdfs::remove(lock_file);
  stdfs::rename(lock_file + ".moved", lock_file);
  begun();
  begun();  // the discarded scan let go of its slot
}

TEST_F(ScanConsistency, TheProtectedTableHoldsForEveryReadOfTheBuild) {
  // The build checks the protected table before and after each pass over the sidecars, not at
  // every open: a protected folder moved at any point of the build must still fail the begin as
  // the check at every open did, and a sidecar that is a protected file must still be refused.
  kestrova::testing::TempDir guarded_root;
  const std::string guarded = *fs::canonical_path(guarded_root.path().string()) + "/guarded";
  write_file(guarded + "/secret.json", "{}");
  ASSERT_TRUE(app_.app().states().fs_core->protect_directory(guarded));
  const Json grant_changed = error("DIRECTORY_NOT_ALLOWED", "資料夾授權已變更，請重新選擇儲存資料夾");
  struct Case {
    std::string what;
    int read;  // the clock read at which the folder moves; 0 for none
    std::function<void()> prepare;
  };
  // Clock reads of a begin over two sidecars and a photo: 1 at the start, 2-4 before each
  // listed item, 5-6 before each sidecar is checked again.
  const std::vector<Case> cases = {
      {"moved before the first item is listed", 2, [] {}},
      {"moved before the last item is listed", 4, [] {}},
      {"moved after the folder was read", 5, [] {}},
      {"moved before the last re-check", 6, [] {}},
      {"a protected file moved in as a sidecar", 0, [&] { stdfs::rename(guarded + "/secret.json", at("z.jpg.json")); }},
  };
  for (const auto& c : cases) {
    for (const auto& entry : stdfs::directory_iterator(folder_)) stdfs::remove_all(entry.path());
    write_sidecar("a.jpg.json", "{}");
    write_sidecar("b.jpg.json", "{}");
    write_file(at("a.jpg"), "jpeg");
    c.prepare();
    clock_->on_read(c.read, [&] { stdfs::rename(guarded, guarded + ".old"); });
    EXPECT_EQ(begin().value, grant_changed) << c.what;
    if (c.read != 0) {
      ASSERT_TRUE(stdfs::exists(guarded + ".old")) << c.what << ": the build read the clock fewer times";
      stdfs::rename(guarded + ".old", guarded);
    }
    clock_->on_read(0, [] {});
  }
  // The folder back in place and the protected file moved back, the same folder scans again.
  stdfs::rename(at("z.jpg.json"), guarded + "/secret.json");
  BegunScan scan = begun();
  EXPECT_EQ(entries_of(all_pages(scan)).size(), 2u);
}

TEST_F(ScanConsistency, ObjectsNamedLikeSidecarsThatAreNoFilesFailBothReads) {
  kestrova::testing::TempDir outside;
  write_file(outside / "o.jpg.json", "{}");
  struct Case {
    std::string what;
    std::function<void(const std::string&)> make;
    Json scan;
    Json listing;
  };
  const Json unsafe = error("STORAGE_UNAVAILABLE", "無法安全讀取收據檔案");
  const Json link = error("DIRECTORY_NOT_ALLOWED", "收據資料包含未授權的檔案連結，原始資料已保留");
  const std::vector<Case> cases = {
      {"link to an allowed file",
       [&](const std::string& p) {
         write_sidecar("target.json", "{}");
         ASSERT_EQ(::symlink(at("target.json").c_str(), p.c_str()), 0);
       },
       unsafe, link},
      {"link outside", [&](const std::string& p) { ASSERT_EQ(::symlink((outside / "o.jpg.json").c_str(), p.c_str()), 0); },
       unsafe, link},
      {"folder", [](const std::string& p) { stdfs::create_directory(p); }, unsafe,
       error("STORAGE_UNAVAILABLE", "收據資料不是一般檔案")},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, unsafe, unsafe},
      {"second hard link",
       [&](const std::string& p) {
         write_sidecar("photo.jpg", "{}");
         ASSERT_EQ(::link(at("photo.jpg").c_str(), p.c_str()), 0);
       },
       unsafe, unsafe},
      {"over 1 MiB", [](const std::string& p) { write_file(p, std::string(1'048'577, ' ')); },
       error("METADATA_CORRUPT", "收據資料超過 1 MiB 支援上限，原始資料已保留"),
       error("METADATA_CORRUPT", "收據資料超過 1 MiB 支援上限，原始資料已保留")},
      {"not UTF-8", [](const std::string& p) { write_file(p, "{\"a\":\"\xff\"}"); },
       error("STORAGE_UNAVAILABLE", "收據資料編碼無效，原始資料已保留"),
       error("STORAGE_UNAVAILABLE", "收據資料編碼無效，原始資料已保留")},
  };
  for (const auto& c : cases) {
    for (const auto& entry : stdfs::directory_iterator(folder_)) stdfs::remove_all(entry.path());
    write_sidecar("good.jpg.json", "{}");
    c.make(at("x.jpg.json"));
    // Bounded waits: a FIFO opened for reading must fail the case, never hang the run.
    auto scan = app_.call_async("begin_receipt_metadata_scan", {{"directory", folder_}});
    ASSERT_EQ(scan.wait_for(30s), std::future_status::ready) << c.what;
    EXPECT_EQ(scan.get().value, c.scan) << c.what;
    auto listing = app_.call_async("load_receipt_metadata", {{"directory", folder_}});
    ASSERT_EQ(listing.wait_for(30s), std::future_status::ready) << c.what;
    EXPECT_EQ(listing.get().value, c.listing) << c.what;
  }
}

TEST_F(ScanConsistency, ANameThatIsNotUnicodeFailsEvenWhenItIsNoSidecar) {
  write_sidecar("a.jpg.json", "{}");
  write_file(at("\xff\xfe.txt"), "");
  EXPECT_EQ(begin().value, incomplete());
  EXPECT_EQ(load().value, too_large_or_changed());
}

TEST_F(ScanConsistency, FolderThatIsNotAllowedOrNotAbsolute) {
  kestrova::testing::TempDir outside;
  const std::string elsewhere = *fs::canonical_path(outside.path().string());
  const std::string scans_folder = app_.app().states().receipt_metadata_scans->scans_directory();
  struct Case {
    std::string directory;
    Json scan;
    Json listing;
  };
  const Json not_allowed = error("DIRECTORY_NOT_ALLOWED", "該資料夾不在應用程式允許的範圍內");
  const std::vector<Case> cases = {
      {elsewhere, error("DIRECTORY_NOT_ALLOWED", "收據資料夾授權已變更，原始資料已保留"), not_allowed},
      {scans_folder, error("DIRECTORY_NOT_ALLOWED", "收據資料夾授權已變更，原始資料已保留"), not_allowed},
      {"photos", error("INVALID_ARGUMENT", "路徑必須是絕對路徑"), error("INVALID_ARGUMENT", "路徑必須是絕對路徑")},
      {"", error("INVALID_ARGUMENT", "路徑不可為空"), error("INVALID_ARGUMENT", "路徑不可為空")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(begin(c.directory).value, c.scan) << c.directory;
    EXPECT_EQ(load(c.directory).value, c.listing) << c.directory;
  }
}

}  // namespace
}  // namespace kestrova::receipts
