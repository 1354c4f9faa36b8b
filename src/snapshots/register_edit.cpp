/*
 * Gathers one change of the register as a journal record laid over a document that stays
 * untouched. Entry lookups ask the removed names first, then the record, then the document, so
 * later steps see what earlier ones did. Whatever is to be changed is first copied into the
 * record; taking the record drops copies that ended up equal.
 */
#include "snapshots/register_edit.h"

#include <algorithm>

namespace kestrova::snapshots {

Result<std::uint64_t> RegisterEdit::source_generation(std::string_view path, const fs::DirectoryIdentity& identity) {
  if (auto known = current_.find_source(path, identity)) return *known;
  for (const ProvenanceSource& source : record_.sources) {
    if (source.generation > current_.sources.size() && same_source(source, path, identity)) return source.generation;
  }
  // Counts only appended sources, as source() may also have copied existing ones into the record:
  // with 3 in the document and 1 appended, the next generation is 5.
  const std::uint64_t generation = current_.sources.size() +
                                   std::ranges::count_if(record_.sources, [&](const ProvenanceSource& source) {
                                     return source.generation > current_.sources.size();
                                   }) +
                                   1;
  if (generation > kMaxProvenanceEntries) return register_unavailable();
  record_.sources.push_back(ProvenanceSource{generation, std::string(path), identity, false});
  return generation;
}

// The reference lasts only until another source joins the record, since the vector may then move
// its elements.
ProvenanceSource& RegisterEdit::source(std::uint64_t generation) {
  for (ProvenanceSource& source : record_.sources) {
    if (source.generation == generation) return source;
  }
  return record_.sources.emplace_back(current_.sources.at(generation - 1));
}

ProvenanceSnapshot* RegisterEdit::record_entry(std::string_view name) {
  auto found = std::ranges::find(record_.snapshots, name, &ProvenanceSnapshot::name);
  return found == record_.snapshots.end() ? nullptr : &*found;
}

const ProvenanceSnapshot* RegisterEdit::record_entry(std::string_view name) const {
  return const_cast<RegisterEdit*>(this)->record_entry(name);
}

bool RegisterEdit::removed(std::string_view name) const { return std::ranges::find(record_.removed, name) != record_.removed.end(); }

const ProvenanceSnapshot* RegisterEdit::find(std::string_view name) const {
  if (removed(name)) return nullptr;
  if (const ProvenanceSnapshot* changed = record_entry(name)) return changed;
  return current_.find_snapshot(name);
}

ProvenanceSnapshot* RegisterEdit::change(std::string_view name) {
  const ProvenanceSnapshot* found = find(name);
  if (found == nullptr) return nullptr;
  // A second change goes on from the first copy, or the record would hold two entries of one name.
  if (ProvenanceSnapshot* changed = record_entry(name)) return changed;
  return &record_.snapshots.emplace_back(*found);
}

void RegisterEdit::add(ProvenanceSnapshot entry) {
  ++added_;
  record_.snapshots.push_back(std::move(entry));
}

void RegisterEdit::remove(std::string_view name) {
  // An unknown or already removed name must not join the list, whose length snapshot_count()
  // subtracts.
  if (find(name) == nullptr) return;
  std::erase_if(record_.snapshots, [&](const ProvenanceSnapshot& entry) { return entry.name == name; });
  record_.removed.emplace_back(name);
}

std::size_t RegisterEdit::snapshot_count() const {
  // Copies made by change() are no additions, hence the separate counter; an entry added and then
  // removed cancels out.
  return current_.snapshots.size() + added_ - record_.removed.size();
}

ProvenanceJournalRecord RegisterEdit::take_record() {
  std::erase_if(record_.sources, [&](const ProvenanceSource& source) {
    return source.generation <= current_.sources.size() && current_.sources[source.generation - 1] == source;
  });
  // source() may copy generation 2 after 5 was appended; sorting restores ascending order.
  std::ranges::sort(record_.sources, {}, &ProvenanceSource::generation);
  std::erase_if(record_.snapshots, [&](const ProvenanceSnapshot& entry) {
    const ProvenanceSnapshot* before = current_.find_snapshot(entry.name);
    return before != nullptr && *before == entry;
  });
  added_ = 0;
  return std::move(record_);
}

}  // namespace kestrova::snapshots
