#pragma once
// Whether a folder can take one more sidecar without passing what one scan lists: a commit
// that would create the 10,001st sidecar is refused then, not the folder at the next start.

#include "core/command_error.h"
#include "receipts/metadata_scan_limits.h"

namespace kestrova::receipts {

namespace messages {
inline constexpr std::string_view kFolderFull =
    "此資料夾已有 10,000 筆收據，已達上限，無法再新增；請選擇其他儲存資料夾後再儲存";
}  // namespace messages

// Lists the held folder once: RECEIPT_LIMIT_REACHED when it already holds `maxSidecars`
// sidecars or `maxDirectoryEntries` entries; STORAGE_UNAVAILABLE when it cannot be listed.
Status check_room_for_new_sidecar(int folder, const ScanLimits& limits);

}  // namespace kestrova::receipts
