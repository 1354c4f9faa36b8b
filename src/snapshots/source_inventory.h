#pragma once
// The folders that may hold sidecars, for the reference audit: the register's sources,
// each opened and checked against its recorded identity, and whether the directory grants
// are all covered by such sources.

#include <span>

#include "core/command_error.h"
#include "fs/directory_grants.h"
#include "fs/fs_core.h"
#include "snapshots/provenance_document.h"
#include "snapshots/reference_audit.h"

namespace kestrova::snapshots {

// At most this many grants are examined; more make the inventory incomplete.
inline constexpr std::size_t kMaxExaminedGrants = 10000;

// Fails only with the grants loader's error (DIRECTORY_GRANTS_UNAVAILABLE).
Result<SourceInventory> collect_source_inventory(fs::FsCore& fs, fs::DirectoryGrants& grants,
                                                 std::span<const ProvenanceSource> sources);

// The folders of one copy's naming scope, each checked as above; complete only when every
// one is verified (an opaque folder never is). The grants play no part: a folder that is
// no source has had no sidecar written by this program.
SourceInventory verify_scope_sources(fs::FsCore& fs, std::span<const ProvenanceSource> sources);

}  // namespace kestrova::snapshots
