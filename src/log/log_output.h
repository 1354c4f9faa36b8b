#pragma once
// Where the log window prints: each printed line is handed over in one piece, and the
// pieces reach their destination at the latest when flushed.

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrova::log {

class LogOutput {
 public:
  virtual ~LogOutput() = default;
  [[nodiscard]] virtual std::error_code write(std::string_view bytes) = 0;
  [[nodiscard]] virtual std::error_code flush() = 0;
};

// A file descriptor (the standard output) behind a buffer. A broken pipe shows as
// std::errc::broken_pipe, so SIGPIPE must be ignored by the caller.
class FdOutput final : public LogOutput {
 public:
  explicit FdOutput(int fd, std::size_t buffer_limit = 64 * 1024) : fd_(fd), limit_(buffer_limit) {}
  std::error_code write(std::string_view bytes) override;
  std::error_code flush() override;

 private:
  int fd_;
  std::size_t limit_;
  std::string buffer_;
};

// Collects everything in memory.
class StringOutput final : public LogOutput {
 public:
  std::error_code write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::error_code flush() override { return {}; }
  std::string text;
};

}  // namespace kestrova::log
