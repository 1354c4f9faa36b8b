#pragma once
// An application in a private profile, with the folder picker answered by the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "support/test_app.h"

namespace kestrova::grants_testing {

namespace stdfs = std::filesystem;

// {"device","fileId","createdNanos"} of a folder as stat(2) and statx(2) report it.
std::string identity_json_of(const stdfs::path& folder);

// Removes a folder and makes a new, empty one under the same name, with another identity.
void replace_folder(const stdfs::path& folder);

class GrantsTest : public ::testing::Test {
 protected:
  GrantsTest() : test_app_(std::make_unique<testing::TestApp>()) {}

  testing::TestApp& test_app() { return *test_app_; }
  stdfs::path root() const { return test_app_->profile().root().path(); }
  stdfs::path pictures() const { return root() / "Pictures"; }
  stdfs::path data_folder() const { return root() / "data" / "com.tallmarsh.app"; }
  stdfs::path grants_file() const { return data_folder() / "directory-grants.json"; }

  // Makes the folder (and its parents) and gives its canonical path text.
  std::string make_folder(const stdfs::path& relative_to_root);

  Answer ensure(const std::string& path, const std::optional<std::string>& write_id = std::nullopt);
  // Calls choose_save_directory with the picker answering `chosen` (none: cancelled).
  Answer choose(const std::optional<std::string>& chosen);

  // A picker that stays open until the test closes it.
  struct HeldPicker {
    std::future<void> opened;                              // ready once the picker shows
    std::promise<std::optional<std::string>> close_with;  // the answer that closes it
  };
  HeldPicker hold_picker_open();

 private:
  std::unique_ptr<testing::TestApp> test_app_;
};

// The {"code","message"} record of a refused command call.
Json error_record(std::string_view code, std::string_view message);

inline constexpr std::size_t kGrantFileLimit = 1048576;
inline const std::string kGrantsUnavailable = "資料夾授權無法讀取或保存，原始資料已保留。請確認存取權限後重試。";
inline const std::string kNotYetGranted = "此資料夾尚未授權，請重新選擇儲存資料夾";
inline const std::string kNotStorageFolder = "此資料夾不可用作收據儲存位置";

}  // namespace kestrova::grants_testing
