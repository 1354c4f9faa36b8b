#pragma once
// A sidecar removed with its photo (an invalid receipt deleted, an old photo cleaned away)
// leaves the processing copies it named to nobody. They are handed together to the store's
// release (`release_photo_snapshots`, one audit for all), which proves each unused first: a
// copy still leased or named by another sidecar stays, and so does one whose release cannot
// be proven now. The removal's own answer never depends on it.

#include <set>
#include <string>
#include <string_view>

#include "snapshots/snapshot_release.h"

namespace kestrova::snapshots {

// The copies of the store that a sidecar text names, each once; a damaged text gives what
// could be read of it.
void add_copies_named_by(std::string_view sidecar_text, std::string_view store_root, std::set<std::string>& copies);

}  // namespace kestrova::snapshots
