/*
 * Moves log messages from many producers to one consumer through a ring of 1024 cells, and lets a
 * caller wait for a flush to be answered. Producers claim a position, fill its cell and then
 * publish it through the cell's sequence; the consumer empties the cell and hands it on to the
 * next lap. The mutex and condition variable serve only sleeping and waking.
 */
#include "log/log_queue.h"

#include <algorithm>

namespace kestrova::log {

void FlushReply::answer() {
  {
    std::lock_guard lock(mutex_);
    answered_ = true;
  }
  cv_.notify_all();
}

bool FlushReply::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return answered_; });
}

LogQueue::LogQueue() : cells_(std::make_unique<std::array<Cell, kCapacity>>()) {
  // Sequence i in cell i means the cell is free for the push at position i.
  for (std::size_t i = 0; i < kCapacity; ++i) (*cells_)[i].sequence.store(i, std::memory_order_relaxed);
}

// Bounded queue after D. Vyukov: each cell's sequence tells producers and the consumer
// whose turn it is, so no lock is taken on the hot path.
bool LogQueue::try_push(LogMessage&& message) {
  if (closed_.load(std::memory_order_relaxed)) return false;
  std::size_t pos = enqueue_pos_.load(std::memory_order_relaxed);
  Cell* cell;
  for (;;) {
    cell = &(*cells_)[pos % kCapacity];
    std::size_t seq = cell->sequence.load(std::memory_order_acquire);
    // Position 1024 maps to cell 0 again. While message 0 is unread its sequence is 1, the
    // difference is -1023 and the queue is full; after the pop it is 1024 and the push may go on.
    auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos);
    if (diff == 0) {
      if (enqueue_pos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
    } else if (diff < 0) {
      return false;  // full
    } else {
      pos = enqueue_pos_.load(std::memory_order_relaxed);
    }
  }
  const bool urgent = std::holds_alternative<FlushMessage>(message);
  cell->value.emplace(std::move(message));
  // The release store makes the value visible to the consumer's acquire load, so it must follow
  // the emplace.
  cell->sequence.store(pos + 1, std::memory_order_release);
  // Producers wake the consumer only for a flush or a filling queue; otherwise the
  // consumer's short poll picks records up, which keeps the offer to a few atomics.
  if ((urgent || pos - dequeue_pos_.load(std::memory_order_relaxed) >= kCapacity / 4) &&
      consumer_sleeping_.load(std::memory_order_seq_cst)) {
    // The consumer holds this mutex from raising its flag until it waits, so the notification
    // cannot fall between the two.
    std::lock_guard lock(sleep_mutex_);
    sleep_cv_.notify_one();
  }
  return true;
}

void LogQueue::close() {
  closed_.store(true, std::memory_order_release);
  std::lock_guard lock(sleep_mutex_);
  sleep_cv_.notify_one();
}

std::optional<LogMessage> LogQueue::try_pop() {
  std::size_t pos = dequeue_pos_.load(std::memory_order_relaxed);
  Cell& cell = (*cells_)[pos % kCapacity];
  std::size_t seq = cell.sequence.load(std::memory_order_acquire);
  // A cell that is claimed but not yet published also reads as empty, even if later cells are
  // ready.
  if (static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos + 1) < 0) return std::nullopt;
  dequeue_pos_.store(pos + 1, std::memory_order_relaxed);
  std::optional<LogMessage> out = std::move(cell.value);
  cell.value.reset();
  cell.sequence.store(pos + kCapacity, std::memory_order_release);
  return out;
}

std::optional<LogMessage> LogQueue::pop_wait(std::chrono::milliseconds timeout) {
  if (auto m = try_pop()) return m;
  std::unique_lock lock(sleep_mutex_);
  consumer_sleeping_.store(true, std::memory_order_seq_cst);
  // Looks again after raising the flag, for a message pushed before producers could see it; a
  // missed wake-up is made good by the 2 ms poll.
  std::optional<LogMessage> out = try_pop();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Closing ends the wait early, so an empty result does not prove that the time-out has passed.
  while (!out && !closed()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    sleep_cv_.wait_until(lock, std::min(deadline, now + kPollInterval));
    out = try_pop();
  }
  consumer_sleeping_.store(false, std::memory_order_relaxed);
  return out;
}

}  // namespace kestrova::log
