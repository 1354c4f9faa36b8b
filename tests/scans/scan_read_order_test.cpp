// A begin reads the sidecars side by side, yet answers with the failure the first faulty
// sidecar in the folder's listing order meets, as a read one after the other would.

#include <dirent.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "scans/scan_fixture.h"

namespace kestrova::receipts {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::write_file;
using testing::ScanTest;

class ScanReadOrder : public ScanTest {
 protected:
  // The sidecar names in the order the folder lists them (the order the scan meets them).
  std::vector<std::string> listed_sidecars() const {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder_.c_str());
    EXPECT_NE(dir, nullptr);
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name.ends_with(".jpg.json")) names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }
};

TEST_F(ScanReadOrder, TheFirstFaultySidecarInListingOrderDecides) {
  const Json too_big = error("METADATA_CORRUPT", "收據資料超過 1 MiB 支援上限，原始資料已保留");
  const Json not_utf8 = error("STORAGE_UNAVAILABLE", "收據資料編碼無效，原始資料已保留");
  auto make_too_big = [&](const std::string& name) { write_file(at(name), std::string(1'048'577, ' ')); };
  auto make_not_utf8 = [&](const std::string& name) { write_file(at(name), "{\"a\":\"\xff\"}"); };
  // 100 sidecars span several batches of the parallel read; the two faults sit in one batch,
  // in neighbouring batches, at both ends, in either order.
  struct Case {
    std::size_t first;
    std::size_t second;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 0}, Case{5, 70}, Case{70, 5}, Case{31, 32}, Case{32, 31}, Case{98, 99},
                        Case{0, 99}, Case{99, 0}}) {
    SCOPED_TRACE(::testing::Message() << "first fault at " << c.first << ", second at " << c.second);
    for (const auto& entry : stdfs::directory_iterator(folder_)) stdfs::remove_all(entry.path());
    for (int i = 0; i < 100; ++i) write_sidecar("r" + std::to_string(i) + ".jpg.json", "{}");
    const std::vector<std::string> order = listed_sidecars();
    ASSERT_EQ(order.size(), 100u);
    make_too_big(order[c.first]);
    make_not_utf8(order[c.second]);
    EXPECT_EQ(begin().value, c.first < c.second ? too_big : not_utf8);
  }
}

TEST_F(ScanReadOrder, EverySidecarOfSeveralBatchesIsReadOnceAndWhole) {
  std::map<std::string, std::string> written;
  for (int i = 0; i < 150; ++i) {
    std::string name = "r" + std::to_string(i) + ".jpg.json";
    std::string content = "{\"n\":" + std::to_string(i) + ",\"t\":\"統一發票 " + std::string(i * 37, 'x') + "\"}";
    write_sidecar(name, content);
    written[at(name)] = content;
  }
  EXPECT_EQ(entries_of(all_pages(begun())), written);
}

}  // namespace
}  // namespace kestrova::receipts
