/*
 * Holds fixed Chinese texts as compile-time string views, so naming one allocates nothing. The
 * three constants whose names end in Prefix close with a full-width colon and leave room for a
 * detail after it; the others are complete as they stand.
 */
#pragma once
// User-facing messages of the file layer, byte for byte.

#include <string_view>

namespace kestrova::fs::messages {

inline constexpr std::string_view kPathEmpty = "路徑不可為空";
inline constexpr std::string_view kPathNotAbsolute = "路徑必須是絕對路徑";
inline constexpr std::string_view kPathHasParent = "路徑不得包含 ..";
inline constexpr std::string_view kFileNotAllowed = "該檔案不在應用程式允許的範圍內";
inline constexpr std::string_view kGrantChanged = "資料夾授權已變更，請重新選擇儲存資料夾";
inline constexpr std::string_view kNotYetGranted = "此資料夾尚未授權，請重新選擇儲存資料夾";
inline constexpr std::string_view kCannotConfirmGrant = "無法確認資料夾授權";
inline constexpr std::string_view kNotStorageFolder = "此資料夾不可用作收據儲存位置";
inline constexpr std::string_view kCannotProtect = "無法保護應用程式資料夾";
inline constexpr std::string_view kDefaultFolderUnusable = "預設儲存資料夾無法使用，請重新選擇資料夾";
inline constexpr std::string_view kPhotoWriteDenied = "寫入照片遭系統拒絕";
inline constexpr std::string_view kDiskFull = "磁碟空間不足，寫入失敗";
inline constexpr std::string_view kSystemIoPrefix = "系統 IO 錯誤：";
inline constexpr std::string_view kReceiptMissing = "收據檔案不存在";
inline constexpr std::string_view kReceiptUnreadable = "無法安全讀取收據檔案";
inline constexpr std::string_view kDefaultRegisterFailed = "預設儲存位置無法安全登記";

inline constexpr std::string_view kConfigReadFailed = "設定無法讀取，原始設定已保留";
inline constexpr std::string_view kConfigFormatUnreadable = "設定格式無法讀取，原始設定已保留";
inline constexpr std::string_view kConfigNotObject = "設定內容必須是有效的 JSON 物件";
// The new file is already in place here and only the confirmation failed, so the text asks for a
// reload; it must not promise, as the two unreadable texts above do, that the original settings
// were kept.
inline constexpr std::string_view kConfigCommitUncertain = "檔案已替換，但無法確認寫入完成。請重新讀取後再繼續。";
inline constexpr std::string_view kConfigDiskFull = "磁碟空間不足，寫入設定失敗";
inline constexpr std::string_view kConfigWriteFailedPrefix = "寫入設定失敗：";
inline constexpr std::string_view kAppDataUnresolvedPrefix = "無法定位應用程式資料夾：";

// native_lock.cpp returns this one text for a timeout as well as for a failed open or check, so it
// has to fit all of them.
inline constexpr std::string_view kNativeLockUnavailable = "原生資料鎖無法安全使用，請稍後重試";

}  // namespace kestrova::fs::messages
