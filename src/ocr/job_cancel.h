#pragma once
// The cancel flag of one OCR job: a cell that turns true once and never back, shared by up
// to three senders (the registry's entry, the job's guard, the waiting command) and read by
// the job. A cell whose senders are all gone counts as closed. Waits on it hold a thread;
// a descriptor that becomes readable on cancel or close lets process waits poll it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/command_error.h"
#include "fs/unique_fd.h"

namespace kestrova::ocr {

using OcrClock = std::chrono::steady_clock;
using Deadline = OcrClock::time_point;

class CancelCell {
 public:
  CancelCell();
  CancelCell(const CancelCell&) = delete;
  CancelCell& operator=(const CancelCell&) = delete;

  void cancel();
  bool cancelled() const;
  bool closed() const;
  // Cancelled or closed: the job must stop.
  bool stopped() const;

  // Readable once the cell is cancelled or closed; for poll(2).
  int wake_fd() const { return wake_.get(); }

  // Waits until `ready` (called under the cell's lock) holds, the cell stops or the deadline
  // passes. Other sources of progress change their state under `lock()` and call `notify()`.
  template <class Ready>
  void wait_until(Deadline deadline, Ready ready) {
    std::unique_lock lock(mutex_);
    auto done = [&] { return ready() || cancelled_ || senders_ == 0; };
    if (deadline == Deadline::max()) {
      changed_.wait(lock, done);
    } else {
      changed_.wait_until(lock, deadline, done);
    }
  }
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  void notify() { changed_.notify_all(); }
  // Readings for a caller that holds `lock()`.
  bool cancelled_locked() const { return cancelled_; }
  bool closed_locked() const { return senders_ == 0; }

 private:
  friend class CancelSender;
  void add_sender();
  void drop_sender();
  void wake_locked();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false;
  int senders_ = 0;
  fs::UniqueFd wake_;
};

// One sending handle; the cell closes when the last one goes.
class CancelSender {
 public:
  explicit CancelSender(std::shared_ptr<CancelCell> cell);
  CancelSender(const CancelSender& other);
  CancelSender(CancelSender&& other) noexcept = default;
  CancelSender& operator=(const CancelSender&) = delete;
  CancelSender& operator=(CancelSender&&) = delete;
  ~CancelSender();

  void cancel() const { cell_->cancel(); }
  const std::shared_ptr<CancelCell>& cell() const { return cell_; }

 private:
  std::shared_ptr<CancelCell> cell_;
};

// The job's reading side.
using CancelReceiver = std::shared_ptr<CancelCell>;

// OCR_TIMEOUT when the deadline has passed, else OCR_CANCELLED when the flag is set.
Status check_job_deadline(const CancelCell& cell, Deadline deadline);
// Waits until the job is cancelled or the cell is closed.
void wait_cancelled(CancelCell& cell);

}  // namespace kestrova::ocr
