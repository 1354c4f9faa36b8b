#pragma once
// The six admission lanes of storage commands and the operation ids of their calls.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime.h"

namespace kestrova {

enum class Lane : std::uint8_t { Read, IndependentWrite, ScopedWrite, Control, ExternalAction, Dialog };

inline constexpr std::size_t kLaneCount = 6;

std::string_view lane_name(Lane lane) noexcept;

struct SemaphorePair {
  std::shared_ptr<AsyncSemaphore> admission;  // calls inside the frame, waiting or running
  std::shared_ptr<AsyncSemaphore> running;    // calls running their body
};

SemaphorePair semaphore_pair(std::size_t running_permits, std::size_t admission_permits);

class NativeIo {
 public:
  NativeIo();

  const SemaphorePair& lane(Lane lane) const { return lanes_[static_cast<std::size_t>(lane)]; }

  // The caller's id when it is 1..96 identifier bytes, else "native-io-" + the next counter value.
  std::string resolve_operation_id(const std::optional<std::string>& requested);

 private:
  std::array<SemaphorePair, kLaneCount> lanes_;
  std::atomic<std::uint64_t> next_made_id_{0};
};

}  // namespace kestrova
