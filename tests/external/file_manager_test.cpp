/*
 * Exercises the commands that reveal a file or open a folder in the desktop's file manager. The
 * fixture registers one allowed folder, leaves a sibling folder outside it, and installs fake
 * helpers with chosen exit codes. Each test then calls a command and compares the answer, and
 * where it matters the exact list of started programs. Together the cases fix the order in which
 * helpers are tried and show that refused paths start none.
 */
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "fs/fs_core.h"
#include "support/fake_programs.h"
#include "support/test_app.h"

namespace kestrova {
namespace {

namespace stdfs = std::filesystem;
using testing::FakeCall;
using testing::FakePrograms;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;
using Args = std::vector<std::string>;

Json error_record(std::string_view code, std::string_view message) {
  return Json{{"code", code}, {"message", message}};
}

// The URI sits inside single quotes because gdbus parses this argument as a GVariant text array.
// An apostrophe in a file name must therefore arrive as %27, or it would end the string early.
Args gdbus_call(const std::string& method, const std::string& uri) {
  return {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
          "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1." + method, "['" + uri + "']", ""};
}

// dbus-send takes typed arguments instead, so the same URI goes in after array:string: without
// quotes.
Args dbus_send_call(const std::string& method, const std::string& uri) {
  return {"--session", "--print-reply", "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1." + method, "array:string:" + uri, "string:"};
}

class FileManagerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(files_.path() / "photos" / "2024");
    stdfs::create_directories(files_.path() / "outside");
    write_file(photos_ / "receipt it's 1.jpg", "jpeg");
    write_file(base_ / "outside" / "secret.jpg", "jpeg");
    // Only photos is registered, which makes base_ and outside the disallowed places for the
    // refusal tests. The callback accepts the registration by returning an empty Status.
    auto registered = app_.app().states().fs_core->register_allowed_directory(
        photos_.string(), [](const std::string&, const fs::DirectoryIdentity&) -> Status { return {}; });
    ASSERT_TRUE(registered) << registered.error().message;
  }

  // Installs the helpers; -1 leaves one out.
  void helpers(int gdbus, int dbus_send, int gio) {
    for (auto [name, code] : {std::pair{"gdbus", gdbus}, {"dbus-send", dbus_send}, {"gio", gio}}) {
      // Removing first lets a later case turn an installed helper into a missing one, or change
      // its exit code.
      fakes_.remove(name);
      if (code >= 0) fakes_.add(name, code);
    }
  }

  // Reduces each recorded call to program and arguments, so a whole sequence can be compared with
  // an expected list in one step.
  std::vector<std::pair<std::string, Args>> calls() const {
    std::vector<std::pair<std::string, Args>> out;
    for (const FakeCall& c : fakes_.calls()) out.emplace_back(c.program, c.args);
    return out;
  }

  TestApp app_;
  TempDir files_;
  // Depends on files_ being declared earlier, as photos_ depends on base_. The path is canonical
  // so that the URIs expected in the tests match even when the temporary folder is reached through
  // a link.
  stdfs::path base_ = stdfs::canonical(files_.path());
  stdfs::path photos_ = base_ / "photos";
  FakePrograms fakes_;
};

TEST_F(FileManagerCommands, RevealShowsTheFileThroughTheFileManagerInterface) {
  const std::string file = (photos_ / "receipt it's 1.jpg").string();
  // Spaces become %20 and the apostrophe %27, while the slashes stay as they are.
  const std::string uri = "file://" + photos_.string() + "/receipt%20it%27s%201.jpg";
  const std::string folder_uri = "file://" + photos_.string();
  struct Case {
    const char* name;
    int gdbus, dbus_send, gio;
    std::vector<std::pair<std::string, Args>> expected;
  };
  // dbus-send is used when gdbus is missing, not when it fails: with exit codes 1, 0, 0 the calls
  // are gdbus and then gio, and dbus-send is skipped. gio has no way to select a file here, so it
  // is given the parent folder instead.
  const Case cases[] = {
      {"gdbus", 0, 0, 0, {{"gdbus", gdbus_call("ShowItems", uri)}}},
      {"dbus-send without gdbus", -1, 0, 0, {{"dbus-send", dbus_send_call("ShowItems", uri)}}},
      {"gio when the interface fails", 1, 0, 0, {{"gdbus", gdbus_call("ShowItems", uri)}, {"gio", {"open", folder_uri}}}},
      {"gio without any D-Bus helper", -1, -1, 0, {{"gio", {"open", folder_uri}}}},
  };
  for (const Case& c : cases) {
    // The fakes live as long as the fixture, so calls from the previous case would otherwise be
    // counted in this one.
    fakes_.clear_calls();
    helpers(c.gdbus, c.dbus_send, c.gio);
    Answer answer = app_.call("reveal_file", {{"path", file}, {"diagnosticOperationId", "reveal-1"}});
    ASSERT_TRUE(answer.ok) << c.name << ": " << answer.value.dump();
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(calls(), c.expected) << c.name;
  }
}

TEST_F(FileManagerCommands, RevealFailsWhenNoHelperSucceeds) {
  // The first set gives gdbus exit code 1, dbus-send 0 and gio 2. It fails as a whole only because
  // dbus-send is not tried after a failing gdbus.
  for (auto [gdbus, dbus_send, gio] : {std::tuple{1, 0, 2}, {-1, 1, 1}, {-1, -1, -1}, {1, -1, -1}}) {
    helpers(gdbus, dbus_send, gio);
    Answer answer = app_.call("reveal_file", {{"path", (photos_ / "receipt it's 1.jpg").string()}});
    EXPECT_EQ(answer.value, error_record("UNKNOWN", "定位檔案失敗")) << gdbus << dbus_send << gio;
  }
}

TEST_F(FileManagerCommands, RevealRefusesPathsWithoutStartingAProgram) {
  helpers(0, 0, 0);
  // From here on the receipt has two names and a link count of 2, so both names are refused below,
  // even though both lie in the allowed folder.
  ASSERT_EQ(::link((photos_ / "receipt it's 1.jpg").c_str(), (photos_ / "second-name.jpg").c_str()), 0);
  write_file(photos_ / "single.jpg", "jpeg");
  // The second name lies outside this time, and the name inside is refused in the same way.
  ASSERT_EQ(::link((photos_ / "single.jpg").c_str(), (base_ / "outside" / "other-name.jpg").c_str()), 0);
  stdfs::create_symlink(base_ / "outside" / "secret.jpg", photos_ / "link.jpg");
  struct Case {
    std::string path;
    std::string code;
    std::string message;
  };
  // The path containing .. is reported as an invalid argument and not as a disallowed file,
  // although it leads outside too. path's operator/ does not collapse the dots, so they reach the
  // command. The link inside photos is judged by where it leads.
  const Case cases[] = {
      {"", "INVALID_ARGUMENT", "路徑不可為空"},
      {"photos/receipt.jpg", "INVALID_ARGUMENT", "路徑必須是絕對路徑"},
      {(photos_ / ".." / "outside" / "secret.jpg").string(), "INVALID_ARGUMENT", "路徑不得包含 .."},
      {(base_ / "outside" / "secret.jpg").string(), "FILE_NOT_ALLOWED", "該檔案不在應用程式允許的範圍內"},
      {(photos_ / "link.jpg").string(), "FILE_NOT_ALLOWED", "該檔案不在應用程式允許的範圍內"},
      {(photos_ / "receipt it's 1.jpg").string(), "STORAGE_UNAVAILABLE", "無法安全讀取收據檔案"},
      {(photos_ / "second-name.jpg").string(), "STORAGE_UNAVAILABLE", "無法安全讀取收據檔案"},
      {(photos_ / "single.jpg").string(), "STORAGE_UNAVAILABLE", "無法安全讀取收據檔案"},
      {(photos_ / "missing.jpg").string(), "FILE_NOT_FOUND", "收據檔案不存在"},
  };
  for (const Case& c : cases) {
    Answer answer = app_.call("reveal_file", {{"path", c.path}});
    EXPECT_FALSE(answer.ok) << c.path;
    EXPECT_EQ(answer.value, error_record(c.code, c.message)) << c.path;
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(FileManagerCommands, OpenDirectoryOpensTheAllowedFolder) {
  const std::string folder = (photos_ / "2024").string();
  const std::string uri = "file://" + folder;
  struct Case {
    const char* name;
    int gdbus, dbus_send, gio;
    std::vector<std::pair<std::string, Args>> expected;
  };
  const Case cases[] = {
      {"gdbus", 0, 0, 0, {{"gdbus", gdbus_call("ShowFolders", uri)}}},
      {"dbus-send without gdbus", -1, 0, 0, {{"dbus-send", dbus_send_call("ShowFolders", uri)}}},
      {"gio when the interface fails", 1, 0, 0, {{"gdbus", gdbus_call("ShowFolders", uri)}, {"gio", {"open", uri}}}},
  };
  for (const Case& c : cases) {
    fakes_.clear_calls();
    helpers(c.gdbus, c.dbus_send, c.gio);
    Answer answer = app_.call("open_directory", {{"path", folder}});
    ASSERT_TRUE(answer.ok) << c.name << ": " << answer.value.dump();
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(calls(), c.expected) << c.name;
  }

  // dbus-send would succeed here, but gdbus is present and fails, so gio is next and its exit code
  // 4 decides the answer.
  helpers(3, 0, 4);
  EXPECT_EQ(app_.call("open_directory", {{"path", folder}}).value, error_record("UNKNOWN", "開啟資料夾失敗"));
}

TEST_F(FileManagerCommands, OpenDirectoryRefusesFoldersWithoutStartingAProgram) {
  helpers(0, 0, 0);
  stdfs::create_directory_symlink(base_ / "outside", photos_ / "out-link");
  struct Case {
    std::string path;
    std::string code;
    std::string message;
  };
  // A single space counts as an empty path. The last entry is the parent of the allowed folder:
  // permission covers what lies below photos, not what lies above it.
  const Case cases[] = {
      {" ", "INVALID_ARGUMENT", "路徑不可為空"},
      {"photos", "INVALID_ARGUMENT", "路徑必須是絕對路徑"},
      {(base_ / "outside").string(), "DIRECTORY_NOT_ALLOWED", "該資料夾不在應用程式允許的範圍內"},
      {(photos_ / "out-link").string(), "DIRECTORY_NOT_ALLOWED", "該資料夾不在應用程式允許的範圍內"},
      {base_.string(), "DIRECTORY_NOT_ALLOWED", "該資料夾不在應用程式允許的範圍內"},
  };
  for (const Case& c : cases) {
    Answer answer = app_.call("open_directory", {{"path", c.path}});
    EXPECT_EQ(answer.value, error_record(c.code, c.message)) << c.path;
  }
  // Only the failure is fixed for a missing folder, not its code or message.
  Answer missing = app_.call("open_directory", {{"path", (photos_ / "2025").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace kestrova
