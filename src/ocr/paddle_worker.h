#pragma once
// The long-lived PaddleOCR worker: started on first use with a private cache folder, spoken
// to over its line protocol, reused by later jobs, and stopped after any failure and at
// shutdown. One exchange at a time holds the worker's lock.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "core/command_error.h"
#include "core/json.h"
#include "ocr/job_cancel.h"
#include "ocr/paddle_bundle.h"
#include "ocr/paddle_protocol.h"
#include "ocr/recognition.h"

namespace kestrova::ocr {

// A running worker: its process, the reader of its output, its cache folder and the task
// that watches its standard error.
class PaddleSession {
 public:
  PaddleSession(PipedChild child, CacheFolder cache);
  PaddleSession(const PaddleSession&) = delete;
  PaddleSession& operator=(const PaddleSession&) = delete;
  // Removes the cache folder only when the worker is known to have ended.
  ~PaddleSession();

  PipedChild& child() { return child_; }
  WorkerLineReader& reader() { return reader_; }

 private:
  PipedChild child_;
  WorkerLineReader reader_;
  CacheFolder cache_;
  fs::UniqueFd stop_stderr_;
  std::thread stderr_task_;
};

class PaddleOcrWorker {
 public:
  // `resource_folder`: the folder the bundle lies in (the executable's); none when unknown.
  explicit PaddleOcrWorker(std::optional<std::filesystem::path> resource_folder);
  PaddleOcrWorker(const PaddleOcrWorker&) = delete;
  PaddleOcrWorker& operator=(const PaddleOcrWorker&) = delete;
  ~PaddleOcrWorker();

  // Stops the worker when one runs (waiting for the exchange in progress); errors ignored.
  void shutdown();
  // Whether a worker process is in the slot (for diagnostics and tests).
  bool has_session();

  // A recognition (`request` with its image: the RecognitionResult) or a probe (no request:
  // null). Runs inside a job that holds the operation permit.
  Result<Json> run_paddle_operation(const OcrRequest* request, std::string image, Deadline deadline,
                                    const CancelReceiver& cancel);

 private:
  Result<Json> operate(const OcrRequest* request, std::string& image, OcrClock::time_point began, Deadline deadline,
                       const CancelReceiver& cancel);
  Status spawn_worker(Deadline handshake_deadline, const CancelReceiver& cancel);
  // Takes the lock unless the job is cancelled or its deadline passes first.
  Status lock_within_job(std::unique_lock<std::timed_mutex>& lock, Deadline deadline, const CancelReceiver& cancel);

  std::optional<std::filesystem::path> resource_folder_;
  std::timed_mutex mutex_;
  std::optional<PaddleSession> session_;
};

// Kills the worker when it has not ended, reaps it and drops the session.
Status stop_paddle_session(std::optional<PaddleSession>& slot);

}  // namespace kestrova::ocr
