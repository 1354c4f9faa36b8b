#pragma once
// Builds the application context on a thread of its own with an 8 MiB stack.

#include "app/app_context.h"

namespace kestrova::platform {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs build_app_context on the new thread and joins it. A thread that cannot be created
// or a context that cannot be built ends the process at once with a fatal error.
AppContext build_context_on_own_thread(const EmbeddedAssetTable& assets);

}  // namespace kestrova::platform
