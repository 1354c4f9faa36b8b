#pragma once
// One change of the provenance register, made against its current document without copying
// it: the edit gathers what it changes as the journal record that will be appended, and the
// document itself changes only once that record has been checked and written. With 2,000
// live copies a whole copy of the document per step was most of a commit's cost.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "fs/directory_identity.h"
#include "snapshots/provenance_document.h"

namespace kestrova::snapshots {

class RegisterEdit {
 public:
  explicit RegisterEdit(const SnapshotProvenanceDocument& current) : current_(current) {}
  RegisterEdit(const RegisterEdit&) = delete;
  RegisterEdit& operator=(const RegisterEdit&) = delete;

  // The document before this edit.
  const SnapshotProvenanceDocument& before() const { return current_; }

  // The generation of the source with this path and identity, appended by this edit when
  // the register has none; ERR when 10000 sources are already recorded.
  Result<std::uint64_t> source_generation(std::string_view path, const fs::DirectoryIdentity& identity);
  // The source of a generation that exists, to be changed by this edit.
  ProvenanceSource& source(std::uint64_t generation);

  // The entry of this name as this edit leaves it; none when there is none.
  const ProvenanceSnapshot* find(std::string_view name) const;
  // The same, to be changed by this edit; valid until the edit's next change or addition.
  ProvenanceSnapshot* change(std::string_view name);
  void add(ProvenanceSnapshot entry);
  void remove(std::string_view name);
  std::size_t snapshot_count() const;
  // The names a sidecar write named, kept in the record even when nothing else changed.
  void note_named(std::vector<std::string> names) { record_.named = std::move(names); }

  // What this edit changed: sources and entries equal to the document's are left out.
  ProvenanceJournalRecord take_record();

 private:
  ProvenanceSnapshot* record_entry(std::string_view name);
  const ProvenanceSnapshot* record_entry(std::string_view name) const;
  bool removed(std::string_view name) const;

  const SnapshotProvenanceDocument& current_;
  ProvenanceJournalRecord record_;
  std::size_t added_ = 0;
};

}  // namespace kestrova::snapshots
