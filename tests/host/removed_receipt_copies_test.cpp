// A receipt removed by `delete_invalid_receipt` or `clean_old_photos` takes the processing
// copies only it named with it; a copy that another sidecar still names stays, and neither
// command's answer changes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "receipts/sidecar_samples.h"
#include "default_folder_host.h"

namespace kestrova {
namespace {

namespace stdfs = std::filesystem;

// Helpers that build a receipt through the host in a fixed order: the photo is saved first, copies
// are then made from it, and last comes a sidecar that names the paths those copies got.
class RemovedReceiptCopies : public testing::DefaultFolderHost {
 protected:
  std::string save_photo(const std::string& name) {
    const std::string path = folder_ + "/" + name;
    Json saved = host_.call("save_photo", {{"path", path},
                                           {"bytes", Json::binary(std::vector<std::uint8_t>(2048, 9))},
                                           {"overwrite", false}});
    EXPECT_TRUE(saved.contains("ok")) << saved.dump();
    return path;
  }
  // Returns the path the host gave the new copy, or an empty string once the failure is recorded.
  // Repeated calls for one photo send the same token, and the first test counts on them yielding
  // separate files.
  std::string copy_of(const std::string& photo) {
    Json made = host_.call("create_photo_snapshot",
                           {{"sourcePath", photo}, {"token", {{"receiptId", "r"}, {"contentRevision", 1}}}});
    EXPECT_TRUE(made["ok"].is_string()) << made.dump();
    return made["ok"].is_string() ? made["ok"].get<std::string>() : std::string();
  }
  // The photo's first sidecar, naming `current` as its copy and `retired` as retired ones.
  static std::string sidecar_naming(const std::string& current, const std::vector<std::string>& retired) {
    Json text = Json::parse(std::string(receipts::testing::kMinimalWorkSidecar));
    text["work"]["snapshotPath"] = current;
    text["retiredSnapshots"] = retired;
    return text.dump();
  }
  // Sends no expectedVersion, so it serves for a photo's first sidecar. The sidecar's path is the
  // photo's with .json appended, so a.jpg gets a.jpg.json.
  void commit(const std::string& photo, const std::string& text) {
    Json answer = host_.call("commit_receipt_metadata", {{"path", photo + ".json"}, {"json", text}});
    EXPECT_EQ(answer["ok"], Json({{"status", "committed"}})) << answer.dump();
  }

};

TEST_F(RemovedReceiptCopies, DeletingAReceiptFreesTheCopiesOnlyItNamed) {
  const std::string photo = save_photo("a.jpg");
  const std::string only_here = copy_of(photo);
  const std::string shared = copy_of(photo);
  // The shared copy sits in this receipt's retired list but is the current copy in b.jpg.json, so
  // the two references to it come from different fields.
  commit(photo, sidecar_naming(only_here, {shared}));
  // Another receipt still names the shared copy.
  testing::write_file(folder_ + "/b.jpg.json", sidecar_naming(shared, {}));

  Json deleted = host_.call("delete_invalid_receipt", {{"path", photo + ".json"}});
  // Success is still a bare null, so the freed copy is not reported.
  EXPECT_TRUE(deleted.contains("ok") && deleted["ok"].is_null()) << deleted.dump();
  EXPECT_FALSE(stdfs::exists(photo));
  EXPECT_FALSE(stdfs::exists(photo + ".json"));
  EXPECT_FALSE(stdfs::exists(only_here)) << "named by no sidecar any more";
  EXPECT_TRUE(stdfs::exists(shared)) << "still named by b.jpg.json";
}

TEST_F(RemovedReceiptCopies, CleaningOldPhotosFreesTheirCopiesAndAnswersAsBefore) {
  const std::string old_photo = save_photo("old.jpg");
  const std::string old_copy = copy_of(old_photo);
  commit(old_photo, sidecar_naming(old_copy, {}));
  // Only the photo is dated back, while its sidecar was written a moment ago. The photo's own age
  // therefore makes the receipt eligible: ten days against a limit of one.
  stdfs::last_write_time(old_photo, stdfs::file_time_type::clock::now() - std::chrono::hours(24 * 10));
  const std::string new_photo = save_photo("new.jpg");
  const std::string new_copy = copy_of(new_photo);
  commit(new_photo, sidecar_naming(new_copy, {}));

  Json cleaned = host_.call("clean_old_photos", {{"directory", folder_}, {"days", 1}, {"dryRun", false}});
  // The counts cover the one old receipt, and its freed copy adds nothing to them.
  EXPECT_EQ(cleaned["ok"], Json({{"eligible", 1}, {"removed", 1}})) << cleaned.dump();
  EXPECT_FALSE(stdfs::exists(old_photo + ".json"));
  EXPECT_FALSE(stdfs::exists(old_copy));
  EXPECT_TRUE(stdfs::exists(new_copy)) << "its receipt stays";
}

}  // namespace
}  // namespace kestrova
