// Limits of the unpaged listing and of the scans, side by side on the same folders.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fs/unique_fd.h"
#include "scans/scan_fixture.h"

namespace kestrova::receipts {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::write_file;
using testing::BegunScan;
using testing::ScanTest;

constexpr std::size_t kAnswerLimit = 8'388'608;

class ListingLimits : public ScanTest {};

TEST_F(ListingLimits, EmptyFolderAnswersAnEmptyList) {
  EXPECT_EQ(load().value, Json::array());
  write_file(at("photo.jpg"), "jpeg");
  write_file(at("a.JPG.JSON"), "{}");
  Answer answer = load();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json::array());
}

TEST_F(ListingLimits, AnswerOfExactlyEightMebibytesPassesAndOneByteMoreGoesToTheScans) {
  // Nine sidecars "fN.jpg.json" whose answer is exactly 8 MiB: brackets, eight commas, and
  // per element {"path":"...","content":"..."} = 24 bytes + path + content.
  const std::size_t count = 9;
  const std::size_t path_bytes = folder_.size() + 1 + std::string("f0.jpg.json").size();
  const std::size_t content_total = kAnswerLimit - 2 - (count - 1) - count * (24 + path_bytes);
  std::map<std::string, std::string> written;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t size = content_total / count + (i + 1 == count ? content_total % count : 0);
    std::string name = "f" + std::to_string(i) + ".jpg.json";
    write_sidecar(name, std::string(size, static_cast<char>('a' + i)));
    written[at(name)] = std::string(size, static_cast<char>('a' + i));
  }
  Answer fits = load();
  ASSERT_TRUE(fits.ok) << fits.value.dump().substr(0, 200);
  EXPECT_EQ(fits.value.dump().size(), kAnswerLimit);
  EXPECT_EQ(entries_of(fits.value), written);

  write_sidecar("f0.jpg.json", written[at("f0.jpg.json")] + "a");
  written[at("f0.jpg.json")] += "a";
  EXPECT_EQ(load().value, too_large_or_changed());
  EXPECT_EQ(entries_of(all_pages(begun())), written) << "the scans still serve the folder";
}

TEST_F(ListingLimits, TenThousandSidecarsPassAndOneMoreFails) {
  for (int i = 0; i < 10'000; ++i) write_sidecar(std::to_string(i) + ".jpg.json", "{}");
  write_file(at("photo.jpg"), "not counted as a sidecar");
  Answer listed = load();
  ASSERT_TRUE(listed.ok) << listed.value.dump().substr(0, 200);
  EXPECT_EQ(listed.value.size(), 10'000u);
  BegunScan scan = begun();
  std::vector<Json> pages = all_pages(scan);
  EXPECT_EQ(pages.size(), 157u);
  EXPECT_EQ(entries_of(pages).size(), 10'000u);
  EXPECT_EQ(close(scan.scan_id).value, Json(nullptr));

  write_sidecar("10000.png.json", "{}");
  const Json limit = {{"code", "RECEIPT_LIMIT_REACHED"}, {"message", "此資料夾的收據已超過 10,000 筆上限，原始資料已保留"}};
  EXPECT_EQ(load().value, limit);
  EXPECT_EQ(begin().value, limit);
}

TEST_F(ListingLimits, SidecarPathOfAtMost4096Bytes) {
  // Nested folders of long names bring the folder path near the limit.
  std::string deep = folder_;
  while (deep.size() < 3800) deep += "/" + std::string(200, 'd');
  stdfs::create_directories(deep);
  const std::size_t name_bytes = 4096 - deep.size() - 1;
  const std::string exact = std::string(name_bytes - 9, 'n') + ".jpg.json";
  // The whole path is too long for one system call; the file is made relative to its folder.
  fs::UniqueFd folder(::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  fs::UniqueFd file(::openat(folder.get(), exact.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(file);
  ASSERT_EQ(::write(file.get(), "{}", 2), 2);
  file.reset();
  BegunScan scan = begun(deep);
  Answer first = page(scan.scan_id, scan.cursor);
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(first.value.at("entries").at(0).at("path").get<std::string>().size(), 4096u);
  EXPECT_EQ(close(scan.scan_id).value, Json(nullptr));

  ASSERT_EQ(::renameat(folder.get(), exact.c_str(), folder.get(), ("n" + exact).c_str()), 0);
  EXPECT_EQ(begin(deep).value, incomplete());
}

}  // namespace
}  // namespace kestrova::receipts
