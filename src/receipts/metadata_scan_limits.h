#pragma once
// Bounds of the receipt metadata scans and of the unpaged listing, and the outcomes that
// recur throughout both.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/command_error.h"

namespace kestrova::receipts {

// The byte budgets are sized for the 10,000 receipts a folder may hold, each a recognised
// long receipt: its sidecar carries the OCR text twice and is about 10.7 KB (11 KB as a scan
// entry). 16 KiB of sidecar and 19.2 KiB of entry per receipt leave half as much again; two
// live scans stay within twice the entry budget.
inline constexpr std::uint64_t kReceiptsPerFolder = 10'000;
inline constexpr std::uint64_t kSidecarBytesPerReceipt = 16'384;
inline constexpr std::uint64_t kEntryBytesPerReceipt = 19'661;

// Fixed when the scans state is built; the unpaged listing shares the counts and sizes, its
// whole answer bounded by `maxEntryBytes`.
struct ScanLimits {
  std::uint64_t maxSidecars = kReceiptsPerFolder;
  std::uint64_t maxDirectoryEntries = 100'000;
  std::uint64_t maxContentBytes = kReceiptsPerFolder * kSidecarBytesPerReceipt;
  std::uint64_t maxEntryBytes = kReceiptsPerFolder * kEntryBytesPerReceipt;
  std::uint64_t pageEntries = 64;
  std::uint64_t pageContentBytes = 2'097'152;
  std::uint64_t pageJsonBytes = 8'388'608;
  std::uint64_t maxPathBytes = 4096;
  std::chrono::seconds idleTimeout{300};
  std::chrono::seconds maxAge{1800};
};

namespace messages {
inline constexpr std::string_view kScanIncomplete = "收據清單無法完整讀取，原始資料已保留";
inline constexpr std::string_view kScanEnded = "收據清單讀取已結束或逾時，請重新整理";
inline constexpr std::string_view kScanBadPosition = "收據清單分頁位置無效";
inline constexpr std::string_view kReceiptLimitReached = "此資料夾的收據已超過 10,000 筆上限，原始資料已保留";
inline constexpr std::string_view kFolderDataLimitReached = "此資料夾的收據資料量已超過單一資料夾的上限，原始資料已保留";
inline constexpr std::string_view kFolderEntryLimitReached = "此資料夾的檔案已超過 100,000 個上限，原始資料已保留";
inline constexpr std::string_view kScanFolderChanged = "收據資料夾授權已變更，原始資料已保留";
}  // namespace messages

inline std::unexpected<CommandError> scan_incomplete() { return fail(codes::kStorageUnavailable, messages::kScanIncomplete); }
// A folder over any limit of the scans has its own code, so the page can offer another folder.
inline std::unexpected<CommandError> receipt_limit_reached() {
  return fail(codes::kReceiptLimitReached, messages::kReceiptLimitReached);
}
inline std::unexpected<CommandError> folder_data_limit_reached() {
  return fail(codes::kReceiptLimitReached, messages::kFolderDataLimitReached);
}
inline std::unexpected<CommandError> folder_entry_limit_reached() {
  return fail(codes::kReceiptLimitReached, messages::kFolderEntryLimitReached);
}
inline std::unexpected<CommandError> scan_ended() { return fail(codes::kStorageAborted, messages::kScanEnded); }
inline std::unexpected<CommandError> scan_bad_position() { return fail(codes::kInvalidArgument, messages::kScanBadPosition); }
inline std::unexpected<CommandError> scan_folder_changed() {
  return fail(codes::kDirectoryNotAllowed, messages::kScanFolderChanged);
}

}  // namespace kestrova::receipts
