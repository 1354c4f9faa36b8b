#include "upload/release_watch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace kestrova::upload::testing {
namespace {

std::atomic<const void*> g_watched{nullptr};
std::atomic<int> g_outcome{-1};  // -1 not released, 0 not zero, 1 zero

void check_release(void* block, std::size_t size) {
  if (block == nullptr || block != g_watched.load()) return;
  const auto* bytes = static_cast<const unsigned char*>(block);
  bool zero = true;
  // The last byte is the room for the terminator past the capacity.
  for (std::size_t i = 0; i + 1 < size && zero; ++i) zero = bytes[i] == 0;
  g_outcome = zero ? 1 : 0;
  g_watched = nullptr;
}

}  // namespace

ReleaseWatch watch_release(const void* data) {
  g_outcome = -1;
  g_watched = data;
  return ReleaseWatch{data};
}

std::optional<bool> released_zeroed(const ReleaseWatch&) {
  int outcome = g_outcome.load();
  if (outcome < 0) return std::nullopt;
  return outcome == 1;
}

}  // namespace kestrova::upload::testing

void operator delete(void* block) noexcept { std::free(block); }

// Strings release their buffer with its size: their capacity and one byte for the terminator.
void operator delete(void* block, std::size_t size) noexcept {
  kestrova::upload::testing::check_release(block, size);
  std::free(block);
}
