#pragma once
// The line protocol of the PaddleOCR worker: one compact JSON text per line each way. The
// worker's first line is its handshake ("Ready"); then one request line gets one reply line
// ("Response"). Both records refuse unknown or repeated members and may be written as an
// array of all their values in order.

#include <string>
#include <string_view>

#include "core/command_error.h"
#include "core/json.h"
#include "ocr/job_cancel.h"
#include "ocr/recognition.h"

namespace kestrova::ocr {

// Largest line from the worker, line feed included.
inline constexpr std::size_t kMaxWorkerLineBytes = 1048576;

// The request line, ending in a line feed.
Result<std::string> encode_paddle_request(const OcrRequest& request, std::string_view image);

// Reads the worker's standard output through an 8192-byte buffer; bytes after a line's feed
// stay buffered for the next line.
class WorkerLineReader {
 public:
  static constexpr std::size_t kBufferBytes = 8192;
  explicit WorkerLineReader(int fd) : fd_(fd) {}

  // One line with its line feed. OCR_UNAVAILABLE when the output ends or fails before a line
  // feed, OCR_INVALID_RESULT for a line over the limit, or the job's cancel or time-out.
  Result<std::string> read_line(Deadline deadline, const CancelCell& cancel);

 private:
  int fd_;
  std::string buffered_;
};

// The handshake: nothing when the worker is ready.
Status parse_ready_line(std::string_view line);
// The reply to `request`: its RecognitionResult, or the error the rules give.
Result<Json> parse_response_line(std::string_view line, const OcrRequest& request);

}  // namespace kestrova::ocr
