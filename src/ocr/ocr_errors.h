#pragma once
// The codes and messages of text recognition that more than one file answers with.

#include <string_view>

#include "core/command_error.h"
#include "core/error_codes.h"

namespace kestrova::ocr {

namespace messages {
inline constexpr std::string_view kCancelled = "文字辨識已取消";
inline constexpr std::string_view kTimeout = "文字辨識超時";
inline constexpr std::string_view kBusy = "文字辨識忙碌中，請稍後重試";
inline constexpr std::string_view kInvalidReply = "文字辨識回應格式無效";
inline constexpr std::string_view kJobEnded = "文字辨識工作意外結束";
inline constexpr std::string_view kRequestInvalid = "文字辨識請求識別無效";
inline constexpr std::string_view kMetricsUnavailable = "無法安全讀取原生文字辨識作業指標";
// Every failure of the platform worker's process on the parent side.
inline constexpr std::string_view kExchangeFailed = "無法完成文字辨識";
// Every failure of finding, starting or talking to the PaddleOCR worker.
inline constexpr std::string_view kEngineUnusable = "無法使用文字辨識引擎";
inline constexpr std::string_view kEngineReportedUnavailable = "文字辨識引擎目前無法使用";
}  // namespace messages

inline CommandError ocr_cancelled() { return CommandError(codes::kOcrCancelled, messages::kCancelled); }
inline CommandError ocr_timeout() { return CommandError(codes::kOcrTimeout, messages::kTimeout); }
inline CommandError ocr_invalid_reply() { return CommandError(codes::kOcrInvalidResult, messages::kInvalidReply); }
inline CommandError ocr_unavailable(std::string_view message) { return CommandError(codes::kOcrUnavailable, message); }

}  // namespace kestrova::ocr
