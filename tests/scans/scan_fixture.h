#pragma once
// An application in a private profile with one allowed photo folder, the scan and listing
// commands called through the real command path, and a clock the test controls.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fs/metadata.h"
#include "receipts/metadata_scans.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace kestrova::receipts::testing {

// A monotonic clock moved by hand. `on_read` runs at the given read of the clock (counted
// from 1), inside whatever code reads it: a scan's build reads the clock once at its start
// and before every listed item and every re-verified sidecar.
class ManualClock {
 public:
  ScanInstant now() {
    std::function<void()> action;
    ScanInstant value;
    {
      std::lock_guard lock(mutex_);
      ++reads_;
      if (auto it = actions_.find(reads_); it != actions_.end()) action = std::move(it->second);
      value = now_;
    }
    if (action) action();
    return value;
  }
  void advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }
  // Counts reads from zero again and runs `action` at read number `read`.
  void on_read(int read, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    reads_ = 0;
    actions_.clear();
    actions_[read] = std::move(action);
  }

 private:
  std::mutex mutex_;
  ScanInstant now_ = std::chrono::steady_clock::now();
  int reads_ = 0;
  std::map<int, std::function<void()>> actions_;
};

struct BegunScan {
  std::string scan_id;
  std::string cursor;
  Json cursors;
};

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.app().states().fs_core->register_allowed_directory(
        folder_, [](const std::string&, const fs::DirectoryIdentity&) -> Status { return {}; }));
    app_.app().states().receipt_metadata_scans->set_clock([clock = clock_] { return clock->now(); });
  }

  std::string at(const std::string& name) const { return folder_ + "/" + name; }
  void write_sidecar(const std::string& name, const std::string& content) const {
    kestrova::testing::write_file(at(name), content);
  }

  Answer begin(const std::string& directory) { return app_.call("begin_receipt_metadata_scan", {{"directory", directory}}); }
  Answer begin() { return begin(folder_); }
  Answer page(const std::string& scan_id, const std::string& cursor) {
    return app_.call("read_receipt_metadata_page", {{"scanId", scan_id}, {"cursor", cursor}});
  }
  Answer close(const std::string& scan_id) { return app_.call("close_receipt_metadata_scan", {{"scanId", scan_id}}); }
  Answer load(const std::string& directory) { return app_.call("load_receipt_metadata", {{"directory", directory}}); }
  Answer load() { return load(folder_); }

  // A begin that must succeed.
  BegunScan begun(const std::string& directory) {
    Answer answer = begin(directory);
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    if (!answer.ok) return {};
    return {answer.value.at("scanId").get<std::string>(), answer.value.at("cursor").get<std::string>(),
            answer.value.at("cursors")};
  }
  BegunScan begun() { return begun(folder_); }

  // Every page from the first cursor on, following nextCursor.
  std::vector<Json> all_pages(const BegunScan& scan) {
    std::vector<Json> pages;
    Json cursor = scan.cursor;
    while (cursor.is_string() && pages.size() < 100000) {
      Answer answer = page(scan.scan_id, cursor.get<std::string>());
      EXPECT_TRUE(answer.ok) << answer.value.dump();
      if (!answer.ok) break;
      pages.push_back(answer.value);
      cursor = answer.value.at("nextCursor");
    }
    return pages;
  }
  // path -> content of every entry of every page.
  static std::map<std::string, std::string> entries_of(const std::vector<Json>& pages) {
    std::map<std::string, std::string> out;
    for (const auto& p : pages) {
      for (const auto& e : p.at("entries")) out[e.at("path").get<std::string>()] = e.at("content").get<std::string>();
    }
    return out;
  }
  static std::map<std::string, std::string> entries_of(const Json& list) { return entries_of(std::vector<Json>{Json{{"entries", list}}}); }

  static Json error(std::string_view code, std::string_view message) {
    return Json{{"code", std::string(code)}, {"message", std::string(message)}};
  }
  static Json incomplete() { return error("STORAGE_UNAVAILABLE", "收據清單無法完整讀取，原始資料已保留"); }
  static Json ended() { return error("STORAGE_ABORTED", "收據清單讀取已結束或逾時，請重新整理"); }
  static Json bad_position() { return error("INVALID_ARGUMENT", "收據清單分頁位置無效"); }
  static Json too_large_or_changed() {
    return error("STORAGE_UNAVAILABLE", "收據清單超出單次讀取上限或已變更，請使用分頁讀取；原始資料已保留");
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  kestrova::testing::TestApp app_;
  kestrova::testing::TempDir photos_;
  std::string folder_ = *fs::canonical_path(photos_.path().string());
};

}  // namespace kestrova::receipts::testing
