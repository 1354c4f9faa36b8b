#pragma once
// The bounded read of one sidecar text: at most 1 MiB of UTF-8, returned exactly as stored
// and never parsed. Shared by the read command, the commit, the scans and the listing.

#include <string>
#include <string_view>

#include "core/command_error.h"
#include "fs/unique_fd.h"

namespace kestrova::receipts {

namespace messages {
inline constexpr std::string_view kSidecarReadFailed = "無法讀取收據資料，原始資料已保留";
inline constexpr std::string_view kSidecarEncodingInvalid = "收據資料編碼無效，原始資料已保留";
}  // namespace messages

// Reads through a borrowed handle from its current position; the handle stays open.
Result<std::string> read_receipt_data_bounded(int fd);
// Takes the handle and closes it once the bytes are read, on every path.
Result<std::string> read_receipt_data_bounded(fs::UniqueFd fd);

}  // namespace kestrova::receipts
