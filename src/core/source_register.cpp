#include "core/source_register.h"

namespace kestrova {

fs::RegisterSource bind_source_register(ManagedStates& states, const receipts::WriteLockScope& scope) {
  (void)states;
  (void)scope;
  // The provenance register is not part of this build yet: folders are accepted without
  // being recorded as sources.
  return [](const std::string&, const fs::DirectoryIdentity&) -> Status { return {}; };
}

}  // namespace kestrova
