#pragma once
// Talking to an OCR worker process within a job's limits: every wait on a pipe or on the
// child's end also wakes on the job's cancel flag (examined first) and its deadline.

#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "core/command_error.h"
#include "ocr/job_cancel.h"

namespace kestrova::ocr {

enum class JobIo { Done, Cancelled, TimedOut, Failed };

// OCR_CANCELLED, OCR_TIMEOUT, or OCR_UNAVAILABLE with `failure_message` for a failed step.
CommandError job_io_error(JobIo outcome, std::string_view failure_message);

// Puts the descriptor in non-blocking mode; false on failure.
bool make_non_blocking(int fd);

// Writes every byte to a non-blocking pipe.
JobIo write_within_job(int fd, std::string_view bytes, Deadline deadline, const CancelCell& cancel);
// Reads a non-blocking pipe to its end, keeping at most `limit` + 1 bytes (then it stops).
JobIo read_to_end_within_job(int fd, std::string& out, std::size_t limit, Deadline deadline,
                             const CancelCell& cancel);
// Reads once whatever a non-blocking pipe holds (waiting until it holds something): the bytes
// read, an empty text at the end of the stream.
JobIo read_some_within_job(int fd, std::string& out, std::size_t most, Deadline deadline, const CancelCell& cancel);
// Waits for the child to end; `status` is its wait status.
JobIo wait_exit_within_job(PipedChild& child, int& status, Deadline deadline, const CancelCell& cancel);

// Starts the platform worker (or takes `started`, one already running that command), writes
// the input and closes it, reads the reply and waits for the child's successful end. On any
// failure the child's group is killed and reaped.
Result<std::string> exchange_with_ocr_process(const PipedChildSpec& command, std::string_view input,
                                              Deadline deadline, const CancelReceiver& cancel,
                                              std::optional<PipedChild> started = std::nullopt);

}  // namespace kestrova::ocr
