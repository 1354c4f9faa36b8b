#pragma once
// The job tasks behind the recognition and probe commands: each runs as a task of its own,
// takes its permits, checks its cancel flag and deadline between steps, and sends its one
// outcome to the waiting command before it leaves the registry.

#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "ocr/ocr_jobs.h"
#include "ocr/recognition.h"

namespace kestrova {
class App;
}

namespace kestrova::ocr {

struct RecognizeJob {
  std::optional<OcrJobGuard> guard;
  Deadline deadline;
  OcrRequest request;
  std::string path;
  App* app = nullptr;
  JobOutcomeSender outcome;
};

struct ProbeJob {
  std::optional<OcrJobGuard> guard;
  Deadline deadline;
  std::string provider;
  App* app = nullptr;
  JobOutcomeSender outcome;
};

void run_recognize_job(RecognizeJob& job);
void run_probe_job(ProbeJob& job);

// Reads the leased image from its handle: INVALID_ARGUMENT for an empty image or one over
// 64 MiB, STORAGE_UNAVAILABLE when the read fails.
Result<std::string> read_recognition_image(int fd);

}  // namespace kestrova::ocr
