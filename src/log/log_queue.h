#pragma once
// Bounded multi-producer, single-consumer queue of log messages. Offering never blocks
// (a full queue refuses); the one consumer can wait with a time-out.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "log/event.h"

namespace kestrova::log {

// One-slot reply channel of a flush request.
class FlushReply {
 public:
  void answer();
  // True when answered within the time-out.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool answered_ = false;
};

struct RecordMessage {
  Event event;
  const char* source = "native";  // static text: "native" or "renderer"
  std::uint64_t unix_ms = 0;
};

struct FlushMessage {
  std::shared_ptr<FlushReply> reply;
};

using LogMessage = std::variant<RecordMessage, FlushMessage>;

class LogQueue {
 public:
  static constexpr std::size_t kCapacity = 1024;
  // Longest a waiting consumer sleeps before it looks at the queue again.
  static constexpr std::chrono::milliseconds kPollInterval{2};

  LogQueue();
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // Never blocks. False when the queue is full or closed.
  bool try_push(LogMessage&& message);
  // Refuses every later offer; the consumer still takes what was queued. The application's
  // queue is closed at the end of an orderly exit, and when its writer failed to start.
  void close();
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  // Consumer side only.
  std::optional<LogMessage> try_pop();
  // Consumer side only: waits up to `timeout` for a message.
  std::optional<LogMessage> pop_wait(std::chrono::milliseconds timeout);

 private:
  struct Cell {
    std::atomic<std::size_t> sequence;
    std::optional<LogMessage> value;
  };
  std::unique_ptr<std::array<Cell, kCapacity>> cells_;
  alignas(64) std::atomic<std::size_t> enqueue_pos_{0};
  alignas(64) std::atomic<std::size_t> dequeue_pos_{0};
  alignas(64) std::atomic<bool> consumer_sleeping_{false};
  std::atomic<bool> closed_{false};
  std::mutex sleep_mutex_;
  std::condition_variable sleep_cv_;
};

}  // namespace kestrova::log
