#pragma once
// The asynchronous runtime of the back end: task threads, the blocking pool and a
// FIFO semaphore whose waiters hold no thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kestrova {

// Fixed set of worker threads running short tasks in arrival order.
class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t threads = 4);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Queues a task; tasks posted after shutdown are dropped.
  void post(std::function<void()> task);
  // Stops taking tasks, drops queued ones and joins the threads.
  void shutdown();

 private:
  void worker_loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// Threads for work that waits on files, locks, processes or the network. Grows on demand
// up to a cap; idle threads stay for reuse.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 64);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread. When the pool shuts down before the job started,
  // `cancelled` runs instead (on the shutting-down thread).
  void spawn(std::function<void()> job, std::function<void()> cancelled = {});
  // Cancels queued jobs, waits for running ones and joins the threads.
  void shutdown();

 private:
  struct Job {
    std::function<void()> run;
    std::function<void()> cancelled;
  };
  void worker_loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t max_threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class AsyncSemaphore;

// One held permit; releases on destruction. Movable, not copyable.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  explicit SemaphorePermit(std::shared_ptr<AsyncSemaphore> owner) : owner_(std::move(owner)) {}
  SemaphorePermit(SemaphorePermit&& other) noexcept = default;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  ~SemaphorePermit();
  bool held() const { return owner_ != nullptr; }
  void release();

 private:
  std::shared_ptr<AsyncSemaphore> owner_;
};

// Counting semaphore with FIFO waiters. A waiter is a callback, not a blocked thread:
// it runs on the thread that releases the permit it receives.
class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
 public:
  static std::shared_ptr<AsyncSemaphore> create(std::size_t permits);

  std::optional<SemaphorePermit> try_acquire();
  // Calls `granted` with a permit at once when one is free and nobody waits, else later
  // in arrival order.
  void acquire(std::function<void(SemaphorePermit)> granted);
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
  friend class SemaphorePermit;
  void release_one();

  mutable std::mutex mutex_;
  std::size_t available_;
  std::deque<std::function<void(SemaphorePermit)>> waiters_;
};

}  // namespace kestrova
