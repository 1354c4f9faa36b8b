#pragma once
// Looks at a heap block as it is released: were all its bytes zero? This test program
// replaces the global operator delete to answer that for one watched block at a time.

#include <optional>

namespace kestrova::upload::testing {

struct ReleaseWatch {
  const void* block;
};

// Watches the block that starts at `data` (a string's heap buffer).
ReleaseWatch watch_release(const void* data);
// True when the block was all zeros when released, false when not; none when not released yet.
std::optional<bool> released_zeroed(const ReleaseWatch& watch);

}  // namespace kestrova::upload::testing
