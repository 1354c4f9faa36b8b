#pragma once
// The snapshot provenance register as the folder-granting code sees it: a RegisterSource
// bound to the capture lock that the running write holds.

#include "core/managed_states.h"
#include "fs/fs_core.h"
#include "receipts/write_sessions.h"

namespace kestrova {

fs::RegisterSource bind_source_register(ManagedStates& states, const receipts::WriteLockScope& scope);

}  // namespace kestrova
