/*
 * Reads a provenance register from disk for tests: the base file is parsed, the records of the
 * journal beside it are replayed onto it, and the result comes back as text or JSON; the two files
 * can also just be measured.
 */
#include "support/provenance_files.h"

#include "snapshots/provenance_document.h"
#include "snapshots/provenance_journal.h"
#include "support/temp_dir.h"

namespace kestrova::testing {
namespace {

std::filesystem::path journal_beside(const std::filesystem::path& base_file) {
  return base_file.parent_path() / std::string(snapshots::kJournalFileName);
}

}  // namespace

std::optional<std::string> register_text(const std::filesystem::path& base_file) {
  if (!std::filesystem::exists(base_file)) return std::nullopt;
  const std::string base = read_file(base_file);
  auto document = snapshots::parse_provenance_document(base);
  if (!document) return std::string();
  const std::filesystem::path journal = journal_beside(base_file);
  // A missing journal counts as one without records.
  const std::string records = std::filesystem::exists(journal) ? read_file(journal) : std::string();
  if (!snapshots::replay_journal(base, records, *document)) return std::string();
  return snapshots::serialize_provenance_document(*document).value_or(std::string());
}

Json register_json(const std::filesystem::path& base_file) {
  auto text = register_text(base_file);
  if (!text) return nullptr;
  return Json::parse(*text);
}

std::uintmax_t register_bytes(const std::filesystem::path& base_file) {
  std::error_code ignored;
  std::uintmax_t total = std::filesystem::file_size(base_file, ignored);
  // On failure file_size returns the largest value, which added to 900 bytes would wrap to 899; a
  // missing file therefore counts as 0.
  if (ignored) total = 0;
  std::uintmax_t journal = std::filesystem::file_size(journal_beside(base_file), ignored);
  return total + (ignored ? 0 : journal);
}

}  // namespace kestrova::testing
