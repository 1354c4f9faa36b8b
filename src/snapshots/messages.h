/*
 * Holds the texts that snapshot code pairs with an error code in fail, so that each wording lives
 * in one place. The constants are views of string literals, which last for the whole run, so a
 * view can be kept without copying the text.
 */
#pragma once
// User-facing messages of the processing-image store and the provenance register, byte for byte.

#include <string_view>

namespace kestrova::snapshots::messages {

inline constexpr std::string_view kStoreUnusable = "處理影像儲存位置無法安全使用";
inline constexpr std::string_view kSnapshotPathInvalid = "處理影像路徑無效";
inline constexpr std::string_view kSnapshotInUse = "處理影像仍在使用中，請稍後重試";
// lifetime_inventory gives this when the snapshot count or the byte total is out of range.
inline constexpr std::string_view kLeaseCounterUnavailable = "無法安全讀取原生處理影像指標";
inline constexpr std::string_view kSnapshotTokenMismatch = "辨識影像與收據版本不符";
inline constexpr std::string_view kReceiptCheckIncomplete = "收據檢查無法完成";

// file_identity_from_handle gives this one text for each of its refusals, from unreadable metadata
// to a second link.
inline constexpr std::string_view kRegisterUnavailable = "影像來源登記無法安全讀取或保存，原始資料已保留";
// Unlike the text above, this one says that the save may have happened and asks for a fresh read.
inline constexpr std::string_view kRegisterUncertain = "影像來源登記可能已保存，請重新讀取後再繼續";

// Snapshot creation and release.
inline constexpr std::string_view kTokenInvalid = "收據版本識別無效";
inline constexpr std::string_view kSourceNotAllowed = "原始影像不在允許的範圍內";
inline constexpr std::string_view kSnapshotFormatInvalid = "處理影像格式無效";
inline constexpr std::string_view kSnapshotWrittenUnconfirmed = "處理影像已寫入，但無法確認儲存位置。請重新讀取後再繼續。";
inline constexpr std::string_view kCaptureStillOpen = "拍攝作業尚未結束，已保留處理影像";
inline constexpr std::string_view kSnapshotStillReferenced = "處理影像仍有使用記錄，已保留影像";
inline constexpr std::string_view kSnapshotUseUnproven = "無法確認處理影像已不再使用，已保留影像，請稍後重試";

// Photo commands.
inline constexpr std::string_view kStoreNotWritable = "處理影像不可覆寫";
inline constexpr std::string_view kTargetNameInvalid = "目標檔名無效";
inline constexpr std::string_view kTargetIsFolder = "目標路徑是資料夾，不是檔案";
inline constexpr std::string_view kTargetNotAllowed = "目標資料夾不在允許的儲存範圍內，請先選擇或建立儲存資料夾";
inline constexpr std::string_view kTargetNotRegular = "目標檔案不是一般檔案，原始資料已保留";
inline constexpr std::string_view kPhotoReplacedUnconfirmed = "檔案已替換，但無法確認寫入完成。請重新讀取後再繼續。";
inline constexpr std::string_view kPhotoExists = "目標檔案已存在且未允許覆蓋";
inline constexpr std::string_view kPhotoPathChanged = "照片已寫入，但儲存路徑已變更。請重新讀取後再繼續。";
inline constexpr std::string_view kPhotoSizeUnknown = "無法確認照片大小";
// The 64 MiB is part of the text, so it has to change together with the limit itself.
inline constexpr std::string_view kPreviewSizeInvalid = "預覽照片不可為空且不得超過 64 MiB，原始照片已保留";
inline constexpr std::string_view kPhotoReadFailed = "讀取照片失敗";
inline constexpr std::string_view kCleanupFolderNotAllowed = "資料夾不在允許範圍內";
// clean_old_photos also gives this when its last check finds another folder at the path.
inline constexpr std::string_view kCleanupFolderUnreadable = "無法讀取儲存資料夾";
inline constexpr std::string_view kTestVideoFolderUnknown = "測試影片目錄無法取得";
inline constexpr std::string_view kTestVideoFolderNotCreated = "測試影片目錄無法建立";

// Reclamation report.
inline constexpr std::string_view kReportOutOfRange = "原生處理影像回收檢查超出安全回報範圍";

}  // namespace kestrova::snapshots::messages
