#include "ocr/spare_ocr_worker.h"

#include <algorithm>
#include <utility>

namespace kestrova::ocr {

using Clock = std::chrono::steady_clock;

SpareOcrWorker::SpareOcrWorker(std::chrono::milliseconds idle_limit, Spawn spawn)
    : idle_limit_(idle_limit), spawn_(std::move(spawn)) {}

SpareOcrWorker::~SpareOcrWorker() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_takers(lock);
  lock.unlock();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SpareOcrWorker::wake_takers(std::unique_lock<std::mutex>& lock) {
  std::vector<CancelReceiver> takers = takers_;
  lock.unlock();
  // A taker checks the state under its cell's lock, so taking that lock here cannot slip in
  // between its check and its wait.
  for (const auto& cell : takers) {
    auto held = cell->lock();
    cell->notify();
  }
  lock.lock();
}

void SpareOcrWorker::expect(std::optional<PipedChildSpec> command) {
  std::lock_guard lock(mutex_);
  expected_ = std::move(command);
}

void SpareOcrWorker::start_expected() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || !expected_) return;
    if (waiting_ && waiting_->command == *expected_) {
      waiting_->until = Clock::now() + idle_limit_;
      return;
    }
    if (starting_ == expected_ || wanted_ == expected_) return;
    wanted_ = expected_;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

std::optional<PipedChild> SpareOcrWorker::take(const PipedChildSpec& command, Deadline deadline,
                                               const CancelReceiver& cancel) {
  {
    std::lock_guard lock(mutex_);
    takers_.push_back(cancel);
  }
  // The cell's lock first, then ours: the order wake_takers keeps.
  cancel->wait_until(deadline, [&] {
    std::lock_guard lock(mutex_);
    return start_settled_locked();
  });
  std::optional<Waiting> taken;
  {
    std::lock_guard lock(mutex_);
    takers_.erase(std::find(takers_.begin(), takers_.end(), cancel));
    if (!start_settled_locked() || cancel->stopped() || !waiting_ || waiting_->command != command) {
      return std::nullopt;
    }
    taken = std::move(waiting_);
    waiting_.reset();
  }
  wake_.notify_all();
  auto ended = taken->child.try_wait();
  // One that ended or cannot be asked is dropped (reaped) here; the job starts its own.
  if (!ended || *ended) return std::nullopt;
  return std::move(taken->child);
}

void SpareOcrWorker::run() {
  std::unique_lock lock(mutex_);
  // Workers are ended outside the lock: ending one kills and reaps it.
  auto end_waiting = [&] {
    std::optional<Waiting> ended = std::move(waiting_);
    waiting_.reset();
    lock.unlock();
    ended.reset();
    lock.lock();
  };
  while (!stopping_) {
    if (wanted_) {
      starting_ = std::move(wanted_);
      wanted_.reset();
      end_waiting();
      lock.unlock();
      auto child = spawn_(*starting_);
      lock.lock();
      PipedChildSpec command = std::move(*starting_);
      starting_.reset();
      if (child) waiting_.emplace(Waiting{std::move(command), std::move(*child), Clock::now() + idle_limit_});
      wake_.notify_all();
      wake_takers(lock);
      continue;
    }
    if (waiting_ && Clock::now() >= waiting_->until) {
      // Nothing took it: recognition is likely off now. The next probe or recognition says
      // again which worker to expect.
      expected_.reset();
      end_waiting();
      continue;
    }
    if (waiting_) {
      wake_.wait_until(lock, waiting_->until);
    } else {
      wake_.wait(lock);
    }
  }
  end_waiting();
}

}  // namespace kestrova::ocr
