#pragma once
// A few helper threads that share one series of independent steps with the calling thread: a
// folder's sidecars are read and written as JSON text side by side instead of one after the
// other. The crew lives as long as the one task that uses it; it holds no work between runs.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova {

class WorkCrew {
 public:
  // Up to `helpers` threads besides the caller; a thread the system refuses is simply missing.
  explicit WorkCrew(unsigned helpers);
  ~WorkCrew();
  WorkCrew(const WorkCrew&) = delete;
  WorkCrew& operator=(const WorkCrew&) = delete;

  // Calls step(i) once for every i below count, on the helpers and on the calling thread, and
  // returns when every call has returned. A step that throws, on any thread, ends the run: no
  // step starts after it, and once the steps under way have returned, run throws the first
  // exception on the calling thread; the crew serves the next run as usual.
  void run(std::size_t count, const std::function<void(std::size_t)>& step);

  unsigned helpers() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void serve();
  // Takes the run's next indexes until none is left.
  void take_steps();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* step_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t busy_ = 0;
  std::exception_ptr failure_;  // the run's first exception
  std::uint64_t round_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kestrova
