#include "snapshots/register_recovery.h"

#include "fs/metadata.h"
#include "snapshots/provenance_journal.h"
#include "snapshots/provenance_paths.h"
#include "core/try.h"

namespace kestrova::snapshots {
namespace {

// At most this many set-aside copies are looked for a free name.
constexpr int kMaxSetAside = 1000;

// Every kept entry may be named in any folder, as an entry of a register that predates the
// record of where copies were named. An entry never named is stored without that record and
// would read back as named nowhere, so it becomes one whose naming may have started: a lost
// record may have named it.
void forget_where_named(SnapshotProvenanceDocument& document) {
  for (ProvenanceSnapshot& entry : document.snapshots) {
    entry.namedIn = std::nullopt;
    if (entry.publication == PublicationState::NeverAttempted) entry.publication = PublicationState::Possible;
  }
}

// A copy of `bytes` under the first free "<path>.damaged-<n>"; the path used.
Result<std::string> set_aside(fs::FsCore& fs, const std::string& path, std::string_view bytes) {
  for (int n = 1; n <= kMaxSetAside; ++n) {
    std::string target = path + ".damaged-" + std::to_string(n);
    auto there = fs::exists_nofollow(target);
    if (!there) return register_unavailable();
    if (*there) continue;
    if (fs.control_file(target)->replace(bytes).outcome != fs::ReplaceOutcome::Committed) return register_unavailable();
    return target;
  }
  return register_unavailable();
}

}  // namespace

SnapshotProvenanceDocument salvage_register(std::string_view base, std::string_view journal) {
  auto parsed = parse_provenance_document(base);
  SnapshotProvenanceDocument kept;
  if (parsed && parsed->validate()) kept = std::move(*parsed);
  SnapshotProvenanceDocument salvaged = kept;
  std::vector<ProvenanceSource> later = salvage_journal(base, journal, salvaged);
  if (!salvaged.validate()) salvaged = kept;
  for (const ProvenanceSource& source : later) {
    if (!is_safe_absolute_path(source.path) || !source.identity.is_valid()) continue;
    SnapshotProvenanceDocument widened = salvaged;
    if (widened.find_or_add_source(source.path, source.identity) && widened.validate()) salvaged = std::move(widened);
  }
  forget_where_named(salvaged);
  return salvaged;
}

Result<std::optional<RegisterRebuild>> rebuild_damaged_register(fs::FsCore& fs, SnapshotProvenance& provenance,
                                                                const receipts::WriteLockScope& scope) {
  auto damaged = TRY(provenance.damaged_bytes(scope));
  if (!damaged) return std::optional<RegisterRebuild>();
  const auto& [base, journal] = *damaged;
  RegisterRebuild rebuild;
  // Both files are copied aside before the register is replaced: a kill in between leaves the
  // damaged register in place, to be set aside again at the next start.
  rebuild.setAside = TRY(set_aside(fs, provenance.base_path(), base));
  if (!journal.empty()) TRY(set_aside(fs, provenance.journal_path(), journal));
  SnapshotProvenanceDocument salvaged = salvage_register(base, journal);
  rebuild.keptEntries = salvaged.snapshots.size();
  rebuild.keptSources = salvaged.sources.size();
  TRY(provenance.replace_with(scope, salvaged));
  return std::optional<RegisterRebuild>(std::move(rebuild));
}

}  // namespace kestrova::snapshots
