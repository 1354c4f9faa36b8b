#pragma once
// The platform OCR worker of the next recognition, started ahead: the framing locks 1.5-2 s,
// and a capture's save begins about 0.5 s, before the recognition asks for a worker, and a
// worker needs about 0.6 s to start and load its engine (it loads while it waits for the
// image). The recognition takes the waiting worker and speaks to it with its own deadline and
// cancel, as to one it started itself; each worker still reads one image. A taken worker is
// not replaced until the next capture, so no worker waits while no capture is under way. One
// left waiting is ended after a limit, and no other is started until a probe or recognition
// expects one again (recognition may have been turned off); all end with this object. The workers are started on this
// object's own thread, which lives as long as it does: a worker ends with that thread (see
// spawn_bound_to_parent).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/child_process.h"

namespace kestrova::ocr {

inline constexpr std::chrono::milliseconds kSpareWorkerIdleLimit{30'000};

class SpareOcrWorker {
 public:
  explicit SpareOcrWorker(std::chrono::milliseconds idle_limit = kSpareWorkerIdleLimit);
  SpareOcrWorker(const SpareOcrWorker&) = delete;
  SpareOcrWorker& operator=(const SpareOcrWorker&) = delete;
  // Ends the waiting worker.
  ~SpareOcrWorker();

  // The worker the next recognition will start, as its provider's last probe or recognition
  // said; none when that provider has no platform worker.
  void expect(std::optional<PipedChildSpec> command);
  // A capture is near (its folder is made ready), or its processing copy was made: starts the
  // expected worker unless it waits already.
  void start_expected();
  // The waiting worker when it was started with this very command and still runs; the slot is
  // left empty. Waits for a start under way.
  std::optional<PipedChild> take(const PipedChildSpec& command);

 private:
  struct Waiting {
    PipedChildSpec command;
    PipedChild child;
    std::chrono::steady_clock::time_point until;
  };
  void run();

  const std::chrono::milliseconds idle_limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<PipedChildSpec> expected_;
  std::optional<PipedChildSpec> wanted_;    // a start asked for
  std::optional<PipedChildSpec> starting_;  // the start under way
  std::optional<Waiting> waiting_;
  bool stopping_ = false;
  std::thread thread_;  // from the first start on
};

}  // namespace kestrova::ocr
