// How each outcome of the atomic replacement reaches the caller of save_photo.

#include <gtest/gtest.h>

#include <cerrno>

#include "fs/atomic_replace.h"
#include "snapshots/photo_save.h"

namespace kestrova::snapshots {
namespace {

TEST(PhotoWriteResult, EveryOutcomeHasItsAnswer) {
  using fs::ReplaceOutcome;
  using fs::ReplaceStep;
  const fs::IoError exists = fs::io_error_from_errno(EEXIST);
  const fs::IoError full = fs::io_error_from_errno(ENOSPC);
  const fs::IoError denied = fs::io_error_from_errno(EACCES);
  struct Case {
    std::string name;
    fs::ReplaceResult result;
    std::optional<ReplaceStep> reached;
    std::optional<CommandError> expected;
  };
  const std::vector<Case> cases = {
      {"committed", {ReplaceOutcome::Committed, std::nullopt}, ReplaceStep::FolderFlushed, std::nullopt},
      {"published, not confirmed", {ReplaceOutcome::PublishedUnconfirmed, full}, ReplaceStep::Published,
       CommandError("STORAGE_COMMIT_UNCERTAIN", "檔案已替換，但無法確認寫入完成。請重新讀取後再繼續。")},
      {"the name exists at publication", {ReplaceOutcome::Failed, exists}, ReplaceStep::Flushed,
       CommandError("PHOTO_WRITE_FAILED", "目標檔案已存在且未允許覆蓋")},
      {"an existing name before publication is no refusal of overwriting", {ReplaceOutcome::Failed, exists},
       ReplaceStep::Written, CommandError("UNKNOWN", "系統 IO 錯誤：" + exists.text)},
      {"disk full while writing", {ReplaceOutcome::Failed, full}, ReplaceStep::TempCreated,
       CommandError("DISK_FULL", "磁碟空間不足，寫入失敗")},
      {"denied", {ReplaceOutcome::Failed, denied}, std::nullopt,
       CommandError("PHOTO_WRITE_FAILED", "寫入照片遭系統拒絕")},
  };
  for (const auto& c : cases) {
    Status status = photo_write_result(c.result, c.reached);
    if (!c.expected) {
      EXPECT_TRUE(status) << c.name;
    } else {
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.error(), *c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestrova::snapshots
