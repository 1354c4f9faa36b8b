// A folder of real receipts through the headless host: recognised long receipts (about
// 10.7 KB of sidecar each) must be listed by the scans and the unpaged listing up to the
// 10,000 a folder may hold, a folder past any limit answers RECEIPT_LIMIT_REACHED (the page
// offers another folder for it), and the commit that would create the 10,001st sidecar is
// refused instead of the folder at the next start.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "receipts/sidecar_samples.h"
#include "default_folder_host.h"

namespace kestrova {
namespace {

namespace stdfs = std::filesystem;

const Json kTooManyReceipts = {{"code", "RECEIPT_LIMIT_REACHED"},
                               {"message", "此資料夾的收據已超過 10,000 筆上限，原始資料已保留"}};

class FolderLimits : public testing::DefaultFolderHost {
 protected:
  std::string sidecar(int i) const { return folder_ + "/r-" + std::to_string(i) + ".jpg.json"; }
  // Sidecars r-<from>..r-<to - 1>, laid down directly: the scans read only what is on disk.
  void lay_down(int from, int to, const std::string& text) const {
    for (int i = from; i < to; ++i) testing::write_file(sidecar(i), text);
  }

  // Every page of one scan; the error answer of the first call that fails.
  Json scan_all() {
    Json begun = host_.call("begin_receipt_metadata_scan", {{"directory", folder_}});
    if (!begun.contains("ok")) return begun["error"];
    const Json scan_id = begun["ok"]["scanId"];
    Json cursor = begun["ok"]["cursor"];
    std::size_t entries = 0;
    std::uint64_t content_bytes = 0;
    while (cursor.is_string()) {
      Json page = host_.call("read_receipt_metadata_page", {{"scanId", scan_id}, {"cursor", cursor}});
      if (!page.contains("ok")) return page["error"];
      for (const Json& entry : page["ok"]["entries"]) content_bytes += entry["content"].get<std::string>().size();
      entries += page["ok"]["entries"].size();
      cursor = page["ok"]["nextCursor"];
    }
    host_.call("close_receipt_metadata_scan", {{"scanId", scan_id}});
    return Json{{"entries", entries}, {"contentBytes", content_bytes}};
  }

};

TEST_F(FolderLimits, NineThousandRecognisedLongReceiptsAreScannedAndListedAndOneMoreThanTenThousandIsRefused) {
  const std::string realistic = receipts::testing::recognised_long_receipt_sidecar("3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f");
  ASSERT_GE(realistic.size(), 10'500u);
  ASSERT_LE(realistic.size(), 10'900u);
  lay_down(0, 9'000, realistic);  // 92 MiB of sidecars, past the former 64 MiB budgets

  EXPECT_EQ(scan_all(), Json({{"entries", 9'000}, {"contentBytes", 9'000 * realistic.size()}}));
  Json listed = host_.call("load_receipt_metadata", {{"directory", folder_}});
  ASSERT_TRUE(listed.contains("ok")) << listed.dump().substr(0, 300);
  EXPECT_EQ(listed["ok"].size(), 9'000u);

  lay_down(9'000, 10'001, "{}");
  EXPECT_EQ(scan_all(), kTooManyReceipts);
  EXPECT_EQ(host_.call("load_receipt_metadata", {{"directory", folder_}})["error"], kTooManyReceipts);
}

TEST_F(FolderLimits, TheCommitThatWouldCreateThe10001stSidecarIsRefusedAndTheFolderStillOpens) {
  lay_down(0, 9'999, "{}");
  const std::string work = std::string(receipts::testing::kMinimalWorkSidecar);
  auto commit = [&](const std::string& path, const Json& extra = Json::object()) {
    Json args = {{"path", path}, {"json", work}};
    args.update(extra);
    return host_.call("commit_receipt_metadata", args);
  };

  EXPECT_EQ(commit(folder_ + "/tenth-thousand.jpg.json")["ok"], Json({{"status", "committed"}}));
  Json refused = commit(folder_ + "/one-too-many.jpg.json");
  EXPECT_EQ(refused["error"]["code"], "RECEIPT_LIMIT_REACHED") << refused.dump();
  EXPECT_EQ(refused["error"]["message"], "此資料夾已有 10,000 筆收據，已達上限，無法再新增；請選擇其他儲存資料夾後再儲存");
  EXPECT_FALSE(stdfs::exists(folder_ + "/one-too-many.jpg.json"));

  // A receipt already in the folder is still updated, and the folder still opens.
  const std::string next = receipts::testing::with_value(work, "/work/metadataVersion", 2);
  EXPECT_EQ(commit(folder_ + "/tenth-thousand.jpg.json", {{"json", next}, {"expectedVersion", 1}})["ok"],
            Json({{"status", "committed"}}));
  EXPECT_EQ(scan_all()["entries"], 10'000);
}

}  // namespace
}  // namespace kestrova
