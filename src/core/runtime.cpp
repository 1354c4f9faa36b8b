/*
 * Runs queued callbacks on worker threads and passes counted permits to callbacks. In both pools a
 * worker takes an entry under the mutex and runs it unlocked, while shutdown sets stopping_,
 * empties the queue and wakes the workers. A permit comes back through SemaphorePermit::release to
 * release_one, which hands it to the oldest waiter or returns it to the count.
 */
#include "core/runtime.h"

namespace kestrova {

TaskRuntime::TaskRuntime(std::size_t threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker_loop(); });
}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskRuntime::shutdown() {
  // Declared outside the locked block, so the dropped tasks and what they captured are destroyed
  // without the mutex held.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    // A thread cannot join itself, so when a task calls shutdown its own thread is detached
    // instead.
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
  }
  threads_.clear();
}

void TaskRuntime::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::spawn(std::function<void()> job, std::function<void()> cancelled) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(Job{std::move(job), std::move(cancelled)});
      // A notified thread counts as idle until it wakes, so idle_ is compared with the whole
      // queue: with one idle thread, a first job starts no thread, but a second one queued before
      // that thread wakes does.
      if (idle_ < queue_.size() && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { worker_loop(); });
      }
      wake_.notify_one();
      return;
    }
  }
  // Reached only after shutdown: the job is refused and `cancelled` runs on the caller's thread,
  // outside the lock.
  if (cancelled) cancelled();
}

void BlockingPool::shutdown() {
  std::deque<Job> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& job : dropped) {
    if (job.cancelled) job.cancelled();
  }
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
}

void BlockingPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    // shutdown empties the queue in the same locked section that sets stopping_, and spawn adds
    // nothing afterwards.
    if (queue_.empty()) return;  // stopping
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job.run();
    // Destroys the job's captures before the mutex is taken again.
    job = {};
    lock.lock();
  }
}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    // The permit held so far goes back first; overwriting owner_ alone would lose it from the
    // count.
    release();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() { release(); }

void SemaphorePermit::release() {
  // Moving owner_ out leaves it null, so a second release does nothing, and the local pointer
  // keeps the semaphore alive during the call.
  if (auto owner = std::move(owner_)) owner->release_one();
}

std::shared_ptr<AsyncSemaphore> AsyncSemaphore::create(std::size_t permits) {
  return std::shared_ptr<AsyncSemaphore>(new AsyncSemaphore(permits));
}

std::optional<SemaphorePermit> AsyncSemaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (available_ == 0) return std::nullopt;
  --available_;
  return SemaphorePermit(shared_from_this());
}

void AsyncSemaphore::acquire(std::function<void(SemaphorePermit)> granted) {
  {
    std::lock_guard lock(mutex_);
    if (available_ == 0 || !waiters_.empty()) {
      waiters_.push_back(std::move(granted));
      return;
    }
    --available_;
  }
  // Called after unlocking, since the callback may use this semaphore and the mutex is not
  // recursive.
  granted(SemaphorePermit(shared_from_this()));
}

void AsyncSemaphore::release_one() {
  std::function<void(SemaphorePermit)> next;
  {
    std::lock_guard lock(mutex_);
    // The count grows only when nobody waits, so a free permit and a waiter never exist together.
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // The permit passes straight to the oldest waiter.
  next(SemaphorePermit(shared_from_this()));
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t AsyncSemaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace kestrova
