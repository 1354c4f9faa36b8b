#pragma once
// A register that cannot be read (a sync tool, a disk error or a hand edit damaged its base or
// journal) refuses every change while the application runs, but must not stay so: at the next
// start it is set aside (both files copied to "<name>.damaged-<n>" for inspection) and a new
// one is written from what can still be read of it. Nothing in it is trusted to say where a
// copy was not named: every entry it keeps may be named in any folder, so no copy is released
// while a folder that may name it cannot be read; copies it lost stay, unknown, and are never
// released.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "fs/fs_core.h"
#include "receipts/write_sessions.h"
#include "snapshots/provenance_document.h"
#include "snapshots/snapshot_provenance.h"

namespace kestrova::snapshots {

// What can be read of a damaged register: the base when it is valid, with the journal's whole
// records up to the first one that cannot be applied, and the folders that whole records
// after it name; every entry then may be named in any folder.
SnapshotProvenanceDocument salvage_register(std::string_view base, std::string_view journal);

struct RegisterRebuild {
  std::string setAside;       // the path the damaged base was copied to
  std::size_t keptEntries = 0;
  std::size_t keptSources = 0;
};

// Under the capture lock at start-up: none when the register is readable or absent; the
// rebuild when it was damaged. A register that cannot be read at all (an I/O failure) is left
// alone and answers its error.
Result<std::optional<RegisterRebuild>> rebuild_damaged_register(fs::FsCore& fs, SnapshotProvenance& provenance,
                                                                const receipts::WriteLockScope& scope);

}  // namespace kestrova::snapshots
