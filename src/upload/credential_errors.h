/*
 * Keeps the user-facing texts together and turns store failures into errors. store_error picks the
 * code and text for a failure kind, and fail_store wraps the result so a function can return it
 * directly.
 */
#pragma once
// Messages of the credential store and the settings commands, byte for byte, and
// the error of each kind of store failure.

#include <string_view>

#include "core/command_error.h"
#include "core/error_codes.h"
#include "upload/secret_store.h"

namespace kestrova::upload {

namespace messages {
inline constexpr std::string_view kStoreUnsupported = "此系統未提供可用的安全憑證儲存";
inline constexpr std::string_view kStoreAccessDenied = "系統拒絕安全憑證存取，請解鎖或允許存取後重試";
inline constexpr std::string_view kStoreUnavailable = "系統安全憑證儲存無法使用，請解鎖後重試";
// Names the prefix and the length of 22, so it must change whenever the accepted key format does.
inline constexpr std::string_view kCredentialFormat = "上傳憑證必須為 sk- 開頭 + 22 位英數字的 API 金鑰";
inline constexpr std::string_view kRecordTooLarge = "上傳網址或憑證長度超出安全儲存限制";
inline constexpr std::string_view kVerificationFailed = "無法確認安全憑證已儲存，原始設定已保留";
inline constexpr std::string_view kNotConfigured = "請先設定上傳憑證";
inline constexpr std::string_view kSettingsUnreadable = "設定格式無法讀取，原始設定已保留";
inline constexpr std::string_view kMigrationFailed = "安全憑證移轉尚未完成，原始設定與安全憑證已保留，請重試";
inline constexpr std::string_view kMigrationUncertain = "無法確認設定清理完成，安全憑證已保留；請重新讀取設定後重試";
inline constexpr std::string_view kKeyInSettings = "請使用安全憑證設定，普通設定不可包含 API 金鑰";
// Unlike the plain write failure below, the outcome is unknown here, so the text asks for the
// settings to be read again before a retry.
inline constexpr std::string_view kSettingsCommitUncertain = "無法確認設定寫入完成，請重新讀取設定後重試";
inline constexpr std::string_view kSettingsWriteFailed = "設定寫入失敗，請重試";
}  // namespace messages

CommandError store_error(SecretStoreErrorKind kind);

// The wrapper carries only the error, so it converts to a Result of whatever value type the caller
// returns.
inline std::unexpected<CommandError> fail_store(SecretStoreErrorKind kind) { return std::unexpected(store_error(kind)); }

}  // namespace kestrova::upload
