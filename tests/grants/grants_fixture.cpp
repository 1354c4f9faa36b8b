/*
 * Reads folder identities straight from the file system, swaps a folder for a new one of the same
 * name, and sends commands to the fixture's application. The picker helpers install a chooser in
 * that application; choose then runs the command itself, while hold_picker_open leaves that to the
 * test.
 */
#include "grants_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace kestrova::grants_testing {

std::string identity_json_of(const stdfs::path& folder) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) throw std::runtime_error("stat failed: " + folder.string());
  struct statx sx{};
  // statx can succeed without a birth time, so the returned mask is checked as well.
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) {
    throw std::runtime_error("no birth time: " + folder.string());
  }
  // For example, 1700000000 s and 123456789 ns give 1700000000123456789.
  const long long nanos = static_cast<long long>(sx.stx_btime.tv_sec) * 1000000000LL + sx.stx_btime.tv_nsec;
  return R"({"device":)" + std::to_string(st.st_dev) + R"(,"fileId":)" + std::to_string(st.st_ino) +
         R"(,"createdNanos":")" + std::to_string(nanos) + R"("})";
}

void replace_folder(const stdfs::path& folder) {
  const std::string before = identity_json_of(folder);
  // A freed inode number comes back at once, and birth times have the clock tick's
  // granularity, so make sure the new folder really differs.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // remove deletes only an empty folder and throws for one with content.
    stdfs::remove(folder);
    stdfs::create_directory(folder);
    if (identity_json_of(folder) != before) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("the replaced folder keeps its identity: " + folder.string());
}

std::string GrantsTest::make_folder(const stdfs::path& relative_to_root) {
  stdfs::path folder = root() / relative_to_root;
  stdfs::create_directories(folder);
  return stdfs::canonical(folder).string();
}

Answer GrantsTest::ensure(const std::string& path, const std::optional<std::string>& write_id) {
  Json args = {{"path", path}};
  if (write_id) args["writeId"] = *write_id;
  return test_app_->call("ensure_directory", args);
}

Answer GrantsTest::choose(const std::optional<std::string>& chosen) {
  test_app_->app().set_folder_chooser([chosen] { return chosen; });
  return test_app_->call("choose_save_directory");
}

GrantsTest::HeldPicker GrantsTest::hold_picker_open() {
  // Shared so that the chooser can be copied, which a promise cannot. A second set_value throws,
  // so a held picker can open only once.
  auto opened = std::make_shared<std::promise<void>>();
  HeldPicker held{opened->get_future(), {}};
  auto answer = held.close_with.get_future().share();
  test_app_->app().set_folder_chooser([opened, answer] {
    opened->set_value();
    // Blocks the chooser until the test sets close_with; if that promise is destroyed unset, get
    // throws.
    return answer.get();
  });
  return held;
}

Json error_record(std::string_view code, std::string_view message) {
  return Json{{"code", code}, {"message", message}};
}

}  // namespace kestrova::grants_testing
