#pragma once
// The parent side of the platform OCR worker: one process of our own executable per
// recognition or probe, the image on its standard input and one JSON reply back.

#include <optional>
#include <string_view>

#include "platform/child_process.h"
#include "core/command_error.h"
#include "core/json.h"
#include "ocr/job_cancel.h"
#include "ocr/spare_ocr_worker.h"

namespace kestrova::ocr {

// Our own executable with the worker switches. The engine runs single-threaded unless the
// user's environment says otherwise: one engine operation runs at a time anyway, and the
// engine's thread pool spins badly on a busy machine.
Result<PipedChildSpec> windows_ocr_worker_command(bool english, bool probe);

// A well-formed {"error": {code, message}} reply with one of the worker's codes becomes that
// error; a malformed one is OCR_INVALID_RESULT; any other value is no error.
Status parse_worker_error_reply(const Json& reply);

// Recognition when `image` is given (the RecognitionResult), else a probe ({"ready": true}).
// A recognition takes the spare's waiting worker of its command when there is one.
Result<Json> run_windows_ocr_worker(std::optional<std::string_view> image, bool english, Deadline deadline,
                                    const CancelReceiver& cancel, SpareOcrWorker* spare = nullptr);

}  // namespace kestrova::ocr
