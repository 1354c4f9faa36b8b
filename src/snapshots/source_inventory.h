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

// The register's folders for a release's audit, each checked as above; one no longer at its
// path is Gone, which only the copies it may name need to wait for. Complete when every folder
// is verified or gone (an opaque folder is never verified). The grants play no part: a
// granted folder is recorded as a source when it is granted and when a sidecar is written.
SourceInventory verify_register_sources(fs::FsCore& fs, std::span<const ProvenanceSource> sources);

// The recorded folder is no longer at its path: nothing is there, or another folder is.
bool source_gone(const ProvenanceSource& source);

}  // namespace kestrova::snapshots
