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
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ocr/job_cancel.h"
#include "platform/child_process.h"

namespace kestrova::ocr {

inline constexpr std::chrono::milliseconds kSpareWorkerIdleLimit{30'000};

class SpareOcrWorker {
 public:
  using Spawn = std::function<std::expected<PipedChild, int>(const PipedChildSpec&)>;

  explicit SpareOcrWorker(std::chrono::milliseconds idle_limit = kSpareWorkerIdleLimit,
                          Spawn spawn = PipedChild::spawn);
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
  // left empty. Waits for a start under way, but not past the job's deadline or its cancel:
  // then none, and the job answers for its own time.
  std::optional<PipedChild> take(const PipedChildSpec& command, Deadline deadline, const CancelReceiver& cancel);

 private:
  struct Waiting {
    PipedChildSpec command;
    PipedChild child;
    std::chrono::steady_clock::time_point until;
  };
  void run();
  bool start_settled_locked() const { return stopping_ || (!wanted_ && !starting_); }
  // Wakes the jobs that wait in take, each on its own cancel cell; called without mutex_.
  void wake_takers(std::unique_lock<std::mutex>& lock);

  const std::chrono::milliseconds idle_limit_;
  const Spawn spawn_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<PipedChildSpec> expected_;
  std::optional<PipedChildSpec> wanted_;    // a start asked for
  std::optional<PipedChildSpec> starting_;  // the start under way
  std::optional<Waiting> waiting_;
  std::vector<CancelReceiver> takers_;  // the cells of the jobs waiting in take
  bool stopping_ = false;
  std::thread thread_;  // from the first start on
};

}  // namespace kestrova::ocr
