/*
 * Shares the numbered steps of a run between helper threads and the caller. A run sets its state
 * under the mutex and raises the round number, which releases the helpers; every thread then
 * claims indexes until none is left, and the run ends when all have checked out.
 */
#include "core/work_crew.h"

#include <system_error>
#include <utility>

namespace kestrova {

WorkCrew::WorkCrew(unsigned helpers) {
  threads_.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) {
    try {
      threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

WorkCrew::~WorkCrew() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkCrew::run(std::size_t count, const std::function<void(std::size_t)>& step) {
  {
    std::lock_guard lock(mutex_);
    step_ = &step;
    count_ = count;
    next_ = 0;
    // Each helper checks out of every round, even if it finds no index left: with 3 helpers this
    // starts at 4, so step_ stays valid for a late one.
    busy_ = threads_.size() + 1;
    failure_ = nullptr;
    ++round_;
  }
  wake_.notify_all();
  take_steps();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return busy_ == 0; });
  step_ = nullptr;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void WorkCrew::take_steps() {
  std::unique_lock lock(mutex_);
  const auto* step = step_;
  while (next_ < count_) {
    const std::size_t index = next_++;
    lock.unlock();
    std::exception_ptr thrown;
    try {
      (*step)(index);
    } catch (...) {
      thrown = std::current_exception();
    }
    lock.lock();
    if (thrown) {
      // No step starts after a failure; the caller waits for the ones under way.
      if (!failure_) failure_ = thrown;
      next_ = count_;
    }
  }
  if (--busy_ == 0) done_.notify_all();
}

void WorkCrew::serve() {
  std::uint64_t seen = 0;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      // Comparing rounds lets a helper that was not yet waiting at the notify still join.
      wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
      if (stopping_) return;
      seen = round_;
    }
    take_steps();
  }
}

}  // namespace kestrova
