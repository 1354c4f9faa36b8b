// A folder of real receipts through the headless host: recognised long receipts (about
// 10.7 KB of sidecar each) must be listed by the scans and the unpaged listing up to the
// 10,000 a folder may hold, a folder past any limit answers RECEIPT_LIMIT_REACHED (the page
// offers another folder for it), and the commit that would create the 10,001st sidecar is
// refused instead of the folder at the next start, as is the commit that would take its
// sidecars past the scans' byte budgets.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "receipts/metadata_scan_limits.h"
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

// A folder filled, by files laid down directly, up to two and a half commits below one byte
// budget: two commits are taken, the third is refused with nothing written, the folder still
// scans whole, and a receipt in it can still be saved shorter. Filler of plain letters fills
// the sidecars' own budget; filler of escaped backslashes, twice as long once escaped, fills
// the budget of the listing's answer first.
TEST_F(FolderLimits, TheCommitThatWouldPassAByteBudgetIsRefusedAndTheFolderStillScans) {
  struct Case {
    const char* name;
    std::string_view filler;  // one unit of the pad's text
    bool listing;             // the listing's answer is the budget filled, else the sidecars' text
  };
  const receipts::ScanLimits limits;
  for (const Case& row : {Case{"sidecar bytes", "a", false}, Case{"listing bytes", R"(\\)", true}}) {
    SCOPED_TRACE(row.name);
    std::error_code ignored;
    for (const auto& entry : stdfs::directory_iterator(folder_)) stdfs::remove_all(entry.path(), ignored);

    // What one sidecar takes of the budget: its text, or its entry and comma in the listing.
    auto share = [&](const std::string& path, const std::string& text) -> std::uint64_t {
      if (!row.listing) return text.size();
      return Json({{"path", path}, {"content", text}}).dump().size() + 1;
    };
    auto pad = [&](std::size_t units) {
      std::string text = R"({"pad":")";
      for (std::size_t i = 0; i < units; ++i) text += row.filler;
      return text + "\"}";
    };
    std::string work = std::string(receipts::testing::kMinimalWorkSidecar);
    work.insert(work.size() - 1, 400'000, ' ');
    const std::uint64_t commit_share = share(folder_ + "/c-1.jpg.json", work);
    const std::uint64_t budget = row.listing ? limits.maxEntryBytes - 1 : limits.maxContentBytes;
    std::uint64_t left = budget - commit_share * 5 / 2;  // the listing's brackets, less its first comma: 1

    // Full pads while more than one is left, then one sized to the rest (at most a full one).
    const std::uint64_t unit = share(sidecar(0), pad(1)) - share(sidecar(0), pad(0));
    const std::size_t full_units = 900'000 / row.filler.size();
    int laid = 0;
    while (left > share(sidecar(laid), pad(full_units)) + share(sidecar(laid), pad(0))) {
      const std::string text = pad(full_units);
      testing::write_file(sidecar(laid), text);
      left -= share(sidecar(laid), text);
      ++laid;
    }
    const std::string last = pad((left - share(sidecar(laid), pad(0))) / unit);
    testing::write_file(sidecar(laid), last);
    left -= share(sidecar(laid), last);
    ++laid;
    ASSERT_LT(left, unit);

    auto commit = [&](const std::string& path, const std::string& json, std::optional<int> expected = std::nullopt) {
      Json args = {{"path", path}, {"json", json}};
      if (expected) args["expectedVersion"] = *expected;
      return host_.call("commit_receipt_metadata", args);
    };
    EXPECT_EQ(commit(folder_ + "/c-1.jpg.json", work)["ok"], Json({{"status", "committed"}}));
    EXPECT_EQ(commit(folder_ + "/c-2.jpg.json", work)["ok"], Json({{"status", "committed"}}));
    Json refused = commit(folder_ + "/c-3.jpg.json", work);
    EXPECT_EQ(refused["error"], Json({{"code", "RECEIPT_LIMIT_REACHED"},
                                      {"message", "此資料夾的收據資料量已達單一資料夾的上限，無法再儲存；"
                                                  "請選擇其他儲存資料夾後再儲存"}}));
    EXPECT_FALSE(stdfs::exists(folder_ + "/c-3.jpg.json"));

    // A receipt made longer is refused the same way; made shorter, it is saved.
    std::string longer = receipts::testing::with_value(work, "/work/metadataVersion", 2);
    longer.insert(longer.size() - 1, 2 * commit_share, ' ');
    EXPECT_EQ(commit(folder_ + "/c-2.jpg.json", longer, 1)["error"]["code"], "RECEIPT_LIMIT_REACHED");
    const std::string shorter = receipts::testing::with_value(std::string(receipts::testing::kMinimalWorkSidecar),
                                                              "/work/metadataVersion", 2);
    EXPECT_EQ(commit(folder_ + "/c-2.jpg.json", shorter, 1)["ok"], Json({{"status", "committed"}}));

    Json scanned = scan_all();
    EXPECT_EQ(scanned["entries"], laid + 2) << scanned.dump();
  }
}

// What a commit keeps of its folder between commits follows every change made since: sidecars
// another program adds or removes, and a photo saved through the host.
TEST_F(FolderLimits, TheKeptCountFollowsWhatChangedInTheFolderBetweenCommits) {
  lay_down(0, 9'997, "{}");
  const std::string work = std::string(receipts::testing::kMinimalWorkSidecar);
  auto commit = [&](const std::string& name) {
    return host_.call("commit_receipt_metadata", {{"path", folder_ + "/" + name + ".jpg.json"}, {"json", work}});
  };
  const Json committed = {{"status", "committed"}};
  const Json full = {{"code", "RECEIPT_LIMIT_REACHED"},
                     {"message", "此資料夾已有 10,000 筆收據，已達上限，無法再新增；請選擇其他儲存資料夾後再儲存"}};

  EXPECT_EQ(commit("a")["ok"], committed);  // 9,998
  Json saved = host_.call("save_photo", {{"path", folder_ + "/a.jpg"},
                                         {"bytes", Json::binary(std::vector<std::uint8_t>(512, 3))},
                                         {"overwrite", false}});
  EXPECT_TRUE(saved.contains("ok")) << saved.dump();
  testing::write_file(sidecar(9'997), "{}");  // another program's: 9,999
  EXPECT_EQ(commit("b")["ok"], committed);    // 10,000
  EXPECT_EQ(commit("c")["error"], full);
  stdfs::remove(sidecar(0));
  EXPECT_EQ(commit("c")["ok"], committed);
  EXPECT_EQ(commit("d")["error"], full);
  EXPECT_EQ(scan_all()["entries"], 10'000);
}

}  // namespace
}  // namespace kestrova
