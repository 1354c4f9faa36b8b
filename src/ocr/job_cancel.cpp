/*
 * Implements the one-way cancel flag and the counting of its senders. Cancelling and losing the
 * last sender both end in `wake_locked`, which reaches threads on the condition variable and
 * pollers on the descriptor.
 */
#include "ocr/job_cancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "ocr/ocr_errors.h"

namespace kestrova::ocr {

// The counter starts at 0, so the descriptor is not readable until `wake_locked` adds to it.
CancelCell::CancelCell() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CancelCell::wake_locked() {
  if (wake_.valid()) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }
  changed_.notify_all();
}

void CancelCell::cancel() {
  std::lock_guard lock(mutex_);
  if (!cancelled_) {
    cancelled_ = true;
    wake_locked();
  }
}

bool CancelCell::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool CancelCell::closed() const {
  std::lock_guard lock(mutex_);
  return senders_ == 0;
}

bool CancelCell::stopped() const {
  std::lock_guard lock(mutex_);
  return cancelled_ || senders_ == 0;
}

void CancelCell::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void CancelCell::drop_sender() {
  std::lock_guard lock(mutex_);
  if (--senders_ == 0) wake_locked();
}

CancelSender::CancelSender(std::shared_ptr<CancelCell> cell) : cell_(std::move(cell)) { cell_->add_sender(); }
CancelSender::CancelSender(const CancelSender& other) : cell_(other.cell_) { cell_->add_sender(); }
CancelSender::~CancelSender() {
  // A moved-from sender has a null cell and must not lower the count a second time.
  if (cell_) cell_->drop_sender();
}

Status check_job_deadline(const CancelCell& cell, Deadline deadline) {
  // The deadline is tested first, so a job that is both late and cancelled reports the timeout.
  if (OcrClock::now() >= deadline) return std::unexpected(ocr_timeout());
  if (cell.cancelled()) return std::unexpected(ocr_cancelled());
  return {};
}

void wait_cancelled(CancelCell& cell) { cell.wait_until(Deadline::max(), [] { return false; }); }

}  // namespace kestrova::ocr
