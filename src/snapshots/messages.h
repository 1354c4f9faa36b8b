#pragma once
// User-facing messages of the processing-image store and the provenance register, byte for byte.

#include <string_view>

namespace kestrova::snapshots::messages {

inline constexpr std::string_view kStoreUnusable = "處理影像儲存位置無法安全使用";
inline constexpr std::string_view kSnapshotPathInvalid = "處理影像路徑無效";
inline constexpr std::string_view kSnapshotInUse = "處理影像仍在使用中，請稍後重試";
inline constexpr std::string_view kLeaseCounterUnavailable = "無法安全讀取原生處理影像指標";
inline constexpr std::string_view kSnapshotTokenMismatch = "辨識影像與收據版本不符";
inline constexpr std::string_view kReceiptCheckIncomplete = "收據檢查無法完成";

inline constexpr std::string_view kRegisterUnavailable = "影像來源登記無法安全讀取或保存，原始資料已保留";
inline constexpr std::string_view kRegisterUncertain = "影像來源登記可能已保存，請重新讀取後再繼續";

}  // namespace kestrova::snapshots::messages
