#include "snapshots/named_copy_release.h"

#include "snapshots/sidecar_references.h"

namespace kestrova::snapshots {

void add_copies_named_by(std::string_view sidecar_text, std::string_view store_root, std::set<std::string>& copies) {
  auto scan = extract_sidecar_references(sidecar_text, store_root, kMaxReferences);
  for (auto& reference : scan.references) copies.insert(std::move(reference.path));
}

std::size_t release_named_copies(const ReleaseStates& states, const std::set<std::string>& copies) {
  std::size_t released = 0;
  for (const std::string& copy : copies) {
    auto result = release_photo_snapshot(states, std::nullopt, copy);
    if (result) ++released;
  }
  return released;
}

}  // namespace kestrova::snapshots
