// Limits of the unpaged listing and of the scans, side by side on the same folders.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fs/unique_fd.h"
#include "receipts/metadata_listing.h"
#include "receipts/metadata_scan_entry.h"
#include "receipts/sidecar_samples.h"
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

// The answer is bounded by the scans' entry budget; the boundary is shown on a budget of 8 MiB.
TEST_F(ListingLimits, AnswerOfExactlyTheBudgetPassesAndOneByteMoreReachesTheLimit) {
  ScanLimits limits;
  limits.maxEntryBytes = kAnswerLimit;
  // Nine sidecars "fN.jpg.json" whose answer is exactly the budget: brackets, eight commas,
  // and per element {"path":"...","content":"..."} = 24 bytes + path + content.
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
  auto listed = [&] { return load_receipt_metadata(*app_.app().states().fs_core, folder_, limits); };
  auto fits = listed();
  ASSERT_TRUE(fits) << fits.error().message;
  Json answer = Json::array();
  std::map<std::string, std::string> read;
  for (const auto& entry : *fits) {
    answer.push_back({{"path", entry.path}, {"content", entry.content}});
    read[entry.path] = entry.content;
  }
  EXPECT_EQ(answer.dump().size(), kAnswerLimit);
  EXPECT_EQ(read, written);

  write_sidecar("f0.jpg.json", written[at("f0.jpg.json")] + "a");
  auto over = listed();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "RECEIPT_LIMIT_REACHED");
  EXPECT_EQ(over.error().message, "此資料夾的收據資料量已超過單一資料夾的上限，原始資料已保留");
}

// Each byte budget of the scans, just passed, answers RECEIPT_LIMIT_REACHED so that the page
// offers another folder, not the generic "incomplete" that leaves the user nowhere to go.
TEST_F(ListingLimits, AScanPastAByteBudgetReachesTheLimit) {
  struct Case {
    const char* budget;
    std::uint64_t ScanLimits::*field;
  };
  for (const Case& row : {Case{"sidecar bytes", &ScanLimits::maxContentBytes},
                          Case{"entry bytes", &ScanLimits::maxEntryBytes}}) {
    SCOPED_TRACE(row.budget);
    ScanLimits limits;
    limits.*row.field = 2 * 1000 + 500;  // two sidecars of 1,000 bytes fit in either budget
    app_.app().states().receipt_metadata_scans->set_limits(limits);
    stdfs::remove(at("c.jpg.json"));
    write_sidecar("a.jpg.json", std::string(1000, 'a'));
    write_sidecar("b.jpg.json", std::string(1000, 'b'));
    EXPECT_EQ(close(begun().scan_id).value, Json(nullptr));

    write_sidecar("c.jpg.json", std::string(1000, 'c'));
    EXPECT_EQ(begin().value,
              error("RECEIPT_LIMIT_REACHED", "此資料夾的收據資料量已超過單一資料夾的上限，原始資料已保留"));
  }
}

// The defaults hold the 10,000 receipts a folder may have, each a recognised long receipt.
TEST(ScanBudgets, HoldTenThousandRecognisedLongReceipts) {
  const ScanLimits limits;
  const std::string sidecar = testing::recognised_long_receipt_sidecar("3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f");
  const std::string path = "/home/someone/Pictures/TallMarsh/2026-12-15 08.30.12 receipt 0001.jpg.json";
  auto entry = scan_entry_json_length(ReceiptSidecarEntry{path, sidecar}, limits.maxEntryBytes);
  ASSERT_TRUE(entry);
  EXPECT_GE(limits.maxContentBytes, 10'000 * sidecar.size() * 3 / 2);
  EXPECT_GE(limits.maxEntryBytes, 10'000 * *entry * 3 / 2);
  EXPECT_LE(limits.maxEntryBytes, 256u * 1024 * 1024) << "two live scans stay within bounded memory";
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
