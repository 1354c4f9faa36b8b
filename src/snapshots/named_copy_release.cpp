/*
 * Collects the store paths that one sidecar names into the caller's set, which drops repeats
 * across several sidecars.
 */
#include "snapshots/named_copy_release.h"

#include "snapshots/sidecar_references.h"

namespace kestrova::snapshots {

void add_copies_named_by(std::string_view sidecar_text, std::string_view store_root, std::set<std::string>& copies) {
  auto scan = extract_sidecar_references(sidecar_text, store_root, kMaxReferences);
  for (auto& reference : scan.references) copies.insert(std::move(reference.path));
}

}  // namespace kestrova::snapshots
