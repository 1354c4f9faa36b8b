#pragma once
// The unpaged listing of a folder's sidecars: one answer, no lock, nothing kept between
// calls. It refuses folders over the scans' limits and folders replaced while it read.

#include <string_view>
#include <vector>

#include "app/command_context.h"
#include "core/command_error.h"
#include "fs/fs_core.h"
#include "receipts/metadata_scan_limits.h"
#include "receipts/sidecar_entry.h"

namespace kestrova::receipts {

namespace messages {
inline constexpr std::string_view kListingTooLargeOrChanged =
    "收據清單超出單次讀取上限或已變更，請使用分頁讀取；原始資料已保留";
inline constexpr std::string_view kListingLink = "收據資料包含未授權的檔案連結，原始資料已保留";
inline constexpr std::string_view kListingFolderNotAllowed = "該資料夾不在應用程式允許的範圍內";
inline constexpr std::string_view kListingUnreadable = "無法完整讀取收據清單";
inline constexpr std::string_view kListingNotRegularFile = "收據資料不是一般檔案";
}  // namespace messages

// The answer, brackets and separators included, is bounded by `limits.maxEntryBytes`: a
// folder over any limit answers RECEIPT_LIMIT_REACHED, as the scans do.
Result<std::vector<ReceiptSidecarEntry>> load_receipt_metadata(fs::FsCore& fs, std::string_view directory,
                                                               const ScanLimits& limits);

Result<Json> load_receipt_metadata_command(CommandContext& ctx);

}  // namespace kestrova::receipts
