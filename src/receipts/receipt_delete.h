#pragma once
// The way out for a sidecar that cannot be committed over: removes the sidecar and its
// companion photo (the same path without ".json"). Takes no receipt lock and does not read
// the sidecar.

#include <string_view>

#include "core/command_error.h"
#include "fs/fs_core.h"

namespace kestrova::receipts {

namespace messages {
inline constexpr std::string_view kDeleteNeedsSidecar = "僅接受收據 sidecar（.json）路徑";
inline constexpr std::string_view kDeleteFailed = "無法刪除收據資料";
}  // namespace messages

// Both names are removed through the folder handle opened by the allowed-folder checks,
// never through the path again, and a folder is never removed. A missing entry counts as
// removed.
Status delete_invalid_receipt(fs::FsCore& fs, std::string_view path);

}  // namespace kestrova::receipts
