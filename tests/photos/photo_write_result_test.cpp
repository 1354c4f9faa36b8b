// How each outcome of the atomic replacement reaches the caller of save_photo.

#include <gtest/gtest.h>

#include <cerrno>

#include "fs/atomic_replace.h"
#include "snapshots/photo_save.h"

namespace kestrova::snapshots {
namespace {

// Runs a table of replacement outcomes through photo_write_result and checks the status each one
// becomes. The answer depends on the last step reached as well as the errno: EEXIST after Flushed
// means the target name was taken and gives PHOTO_WRITE_FAILED, while EEXIST after Written stays
// an UNKNOWN I/O error. Success is expected just for the committed row.
TEST(PhotoWriteResult, EveryOutcomeHasItsAnswer) {
  using fs::ReplaceOutcome;
  using fs::ReplaceStep;
  struct Case {
    const char* name;
    ReplaceOutcome outcome;
    int os_error;  // 0: none
    std::optional<ReplaceStep> reached;
    const char* code;  // nullptr: success
    std::string message;
  };
  // The UNKNOWN message ends with the system's own text, so the expectation is built from the same
  // conversion instead of a fixed string.
  const std::string exists_text = fs::io_error_from_errno(EEXIST).text;
  const std::vector<Case> cases = {
      {"committed", ReplaceOutcome::Committed, 0, ReplaceStep::FolderFlushed, nullptr, ""},
      {"published, not confirmed", ReplaceOutcome::PublishedUnconfirmed, EIO, ReplaceStep::Published,
       "STORAGE_COMMIT_UNCERTAIN", "檔案已替換，但無法確認寫入完成。請重新讀取後再繼續。"},
      {"the name exists at publication", ReplaceOutcome::Failed, EEXIST, ReplaceStep::Flushed, "PHOTO_WRITE_FAILED",
       "目標檔案已存在且未允許覆蓋"},
      {"an existing name before publication", ReplaceOutcome::Failed, EEXIST, ReplaceStep::Written, "UNKNOWN",
       "系統 IO 錯誤：" + exists_text},
      {"disk full while writing", ReplaceOutcome::Failed, ENOSPC, ReplaceStep::TempCreated, "DISK_FULL",
       "磁碟空間不足，寫入失敗"},
      {"denied", ReplaceOutcome::Failed, EACCES, std::nullopt, "PHOTO_WRITE_FAILED", "寫入照片遭系統拒絕"},
  };
  for (const auto& c : cases) {
    fs::ReplaceResult result{c.outcome, std::nullopt};
    // Zero leaves result.error empty, which is how the committed row is passed.
    if (c.os_error != 0) result.error = fs::io_error_from_errno(c.os_error);
    Status status = photo_write_result(result, c.reached);
    if (c.code == nullptr) {
      EXPECT_TRUE(status) << c.name;
      continue;
    }
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), CommandError(c.code, c.message)) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::snapshots
