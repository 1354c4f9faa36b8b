/*
 * Keeps the fixed texts that the upload and query code pair with an error code chosen at the point
 * of failure. The views point into string literals and so stay valid for the whole run.
 */
#pragma once
// User-facing messages of the upload service, byte for byte.

#include <string_view>

namespace kestrova::upload::messages {

inline constexpr std::string_view kClientUnavailable = "無法建立上傳連線";
inline constexpr std::string_view kBatchInvalid = "批次名稱無效";
inline constexpr std::string_view kDateInvalid = "created_after 須為 YYYY-MM-DD";
inline constexpr std::string_view kKeyUnusable = "無法使用上傳憑證";

inline constexpr std::string_view kRealtimeNeedsVersion = "即時模式必須提供已確認的價格版本";
inline constexpr std::string_view kUploadBusy = "上傳操作忙碌中，請稍後重試";
inline constexpr std::string_view kUploadFileNameInvalid = "上傳檔名無效";
inline constexpr std::string_view kUploadUnreadable = "無法讀取待上傳照片";
// The 64 MiB is written into the text, so it has to change together with kMaxUploadBytes.
inline constexpr std::string_view kUploadSize = "上傳影像不可為空且不得超過 64 MiB；原始資料已保留";
inline constexpr std::string_view kUploadBodyUnbuildable = "無法建立上傳內容";
inline constexpr std::string_view kUploadUnconfirmed = "未能確認伺服器是否已接收上傳";
// Failures before any byte of the request went out: the photo has certainly not arrived.
inline constexpr std::string_view kUploadNotConnected = "無法連線至上傳伺服器，照片尚未送出";
inline constexpr std::string_view kUploadCertificateRefused = "無法驗證上傳伺服器的憑證，照片尚未送出";
// For a success status whose body then broke off; the photo may be stored.
inline constexpr std::string_view kUploadReplyIncomplete = "上傳回應未完整接收";
inline constexpr std::string_view kUploadReplyTooLarge = "上傳回應超出限制";
inline constexpr std::string_view kUploadReplyUnreadable = "無法確認上傳回應內容";
// Ends in a space because the callers append the number: status 503 gives a text ending in HTTP
// 503.
inline constexpr std::string_view kServerStatusPrefix = "伺服器回應 HTTP ";

inline constexpr std::string_view kQueryTimeout = "逾時";
inline constexpr std::string_view kQueryConnect = "無法連線";
inline constexpr std::string_view kQueryNetwork = "網路錯誤";
// Shared by the batch queries and the profile query for status 401.
inline constexpr std::string_view kKeyRefused = "API Key 無效或已停用";
inline constexpr std::string_view kQueryReplyUnreadable = "無法讀取批次 API 回應";
inline constexpr std::string_view kQueryReplyTooLarge = "批次 API 回應過大";
inline constexpr std::string_view kBatchListInvalid = "批次清單格式無效";
inline constexpr std::string_view kDocumentListInvalid = "票據號清單格式無效";
inline constexpr std::string_view kProfileInvalid = "登入資訊格式無效";
inline constexpr std::string_view kRecognitionOptionsInvalid = "即時模式價格資料無效";

}  // namespace kestrova::upload::messages
