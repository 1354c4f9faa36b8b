/*
 * Builds one independent pair of semaphores per lane and settles the operation id of a call.
 */
#include "core/native_io.h"

#include "core/text.h"

namespace kestrova {

std::string_view lane_name(Lane lane) noexcept {
  switch (lane) {
    case Lane::Read: return "read";
    case Lane::IndependentWrite: return "independent_write";
    case Lane::ScopedWrite: return "scoped_write";
    case Lane::Control: return "control";
    case Lane::ExternalAction: return "external_action";
    case Lane::Dialog: return "dialog";
  }
  return "read";
}

SemaphorePair semaphore_pair(std::size_t running_permits, std::size_t admission_permits) {
  // The parameters come running first but the struct holds admission first, so semaphore_pair(2,
  // 8) admits 8 calls and runs 2.
  return SemaphorePair{AsyncSemaphore::create(admission_permits), AsyncSemaphore::create(running_permits)};
}

NativeIo::NativeIo()
    : lanes_{semaphore_pair(2, 8), semaphore_pair(1, 4), semaphore_pair(1, 4),
             semaphore_pair(1, 4), semaphore_pair(1, 4), semaphore_pair(1, 1)} {}

std::string NativeIo::resolve_operation_id(const std::optional<std::string>& requested) {
  if (requested && !requested->empty() && requested->size() <= 96 && !has_non_identifier_byte(*requested)) {
    return *requested;
  }
  // Relaxed order is enough: the atomic increment alone keeps two threads from drawing the same
  // number.
  return "native-io-" + std::to_string(next_made_id_.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace kestrova
