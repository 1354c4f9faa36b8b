#pragma once
// The error record every failing command answers with: {"code","message"}.

#include <expected>
#include <string>
#include <string_view>

#include "core/error_codes.h"
#include "core/json.h"
#include "core/try.h"

namespace kestrova {

struct CommandError {
  std::string code;     // one of core/error_codes.h, e.g. codes::kStorageUnavailable
  std::string message;  // one Traditional Chinese sentence for the user

  CommandError(std::string_view code_text, std::string_view message_text)
      : code(code_text), message(message_text) {}

  // {"code": ..., "message": ...} in that order.
  Json to_json() const;

  bool operator==(const CommandError&) const = default;
};

template <class T>
using Result = std::expected<T, CommandError>;

// Result of work that produces nothing.
using Status = std::expected<void, CommandError>;

inline std::unexpected<CommandError> fail(std::string_view code, std::string_view message) {
  return std::unexpected(CommandError(code, message));
}

// Messages shared by more than one area.
namespace messages {
inline constexpr std::string_view kStorageBusy = "儲存操作忙碌中，請稍後重試；原始資料已保留";
inline constexpr std::string_view kStorageJobNotRun = "原生儲存操作未能完成，請重新讀取後再繼續";
}  // namespace messages

}  // namespace kestrova
