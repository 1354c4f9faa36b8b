// A damaged register is set aside and rebuilt from what can still be read, trusting nothing it
// says about where copies were not named; the journal replays in one pass to the same document
// as record by record; a refused register is read again once its files change; and a
// compaction that comes out as the base already on disk rewrites only the journal.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "provenance_fixture.h"
#include "snapshots/provenance_journal.h"
#include "snapshots/register_recovery.h"
#include "snapshots/snapshot_name.h"
#include "snapshots/snapshot_provenance.h"
#include "support/temp_dir.h"

namespace kestrova::snapshots {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::read_file;
using kestrova::testing::write_file;
using receipts::WorkToken;
using receipts::WriteLockScope;
using testing::Folder;
using testing::kRegisterError;
using testing::ProvenanceTest;

std::string name_of(const std::string& receipt, std::uint64_t n = 1) {
  char digits[33];
  std::snprintf(digits, sizeof digits, "%032llx", static_cast<unsigned long long>(n));
  return format_snapshot_name(WorkToken{receipt, 1}, digits, ".jpg");
}

std::uint64_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class RegisterRecoveryTest : public ProvenanceTest {
 protected:
  std::string journal_path() const { return base + "/data/" + std::string(kJournalFileName); }
  void reserve_copy(const Folder& source, const std::string& receipt, std::uint64_t n = 1) {
    ASSERT_TRUE(reserve(source, name_of(receipt, n), WorkToken{receipt, 1}, source.path + "/" + receipt + ".jpg.json"));
  }
  Result<std::optional<RegisterRebuild>> rebuild() {
    provenance = SnapshotProvenance::create(*fs_, register_path);
    return locked([&](const WriteLockScope& scope) { return rebuild_damaged_register(*fs_, *provenance, scope); });
  }
  // A register with two sources and three copies, the last named in the second folder.
  void lay_register() {
    photos = folder("photos");
    other = folder("other");
    ASSERT_TRUE(register_source(photos));
    reserve_copy(photos, "r");
    reserve_copy(photos, "s");
    reserve_copy(photos, "t");
    ASSERT_TRUE(record(other, {name_of("t")}, false));
    healthy = **load();
  }

  Folder photos;
  Folder other;
  SnapshotProvenanceDocument healthy;
};

// What a rebuild keeps of the document: every entry may have been named, anywhere.
SnapshotProvenanceDocument named_anywhere(SnapshotProvenanceDocument document) {
  for (ProvenanceSnapshot& entry : document.snapshots) {
    entry.namedIn = std::nullopt;
    if (entry.publication == PublicationState::NeverAttempted) entry.publication = PublicationState::Possible;
  }
  return document;
}

TEST_F(RegisterRecoveryTest, ADamagedJournalIsSetAsideAndWhatItHeldIsKeptNamedAnywhere) {
  lay_register();
  write_file(journal_path(), read_file(journal_path()) + "x\nx\n");
  const std::string damaged_base = read_file(register_path);
  const std::string damaged_journal = read_file(journal_path());
  EXPECT_EQ(load().error(), kRegisterError);

  auto rebuilt = rebuild();
  ASSERT_TRUE(rebuilt && *rebuilt) << (rebuilt ? "nothing rebuilt" : rebuilt.error().message);
  EXPECT_EQ((*rebuilt)->keptEntries, 3u);
  EXPECT_EQ(read_file(register_path + ".damaged-1"), damaged_base);
  EXPECT_EQ(read_file(journal_path() + ".damaged-1"), damaged_journal);
  auto loaded = load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, named_anywhere(healthy)) << "and it reads back so";

  // A readable register is left as it is.
  auto again = rebuild();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_FALSE(stdfs::exists(register_path + ".damaged-2"));
}

TEST_F(RegisterRecoveryTest, SalvageKeepsTheRecordsBeforeTheDamageAndTheFoldersNamedAfterIt) {
  lay_register();
  const std::string base_text = read_file(register_path);
  const std::string journal = read_file(journal_path());
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < journal.size();) {
    const std::size_t end = journal.find('\n', at) + 1;
    lines.push_back(journal.substr(at, end - at));
    at = end;
  }
  ASSERT_GE(lines.size(), 5u) << "a header and four records";
  // Damage the record that reserved "s": "r" stays, "s" and "t" are lost, and the folder of
  // the later record that named "t" is still known.
  std::string damaged = lines[0] + lines[1];
  for (std::size_t i = 2; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (line.find(name_of("s")) != std::string::npos && line.find(name_of("t")) == std::string::npos) line[20] ^= 1;
    damaged += line;
  }
  SnapshotProvenanceDocument salvaged = salvage_register(base_text, damaged);
  std::vector<std::string> names;
  for (const auto& entry : salvaged.snapshots) {
    names.push_back(entry.name);
    EXPECT_FALSE(entry.namedIn) << entry.name;
    EXPECT_NE(entry.publication, PublicationState::NeverAttempted) << entry.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{name_of("r")}));
  ASSERT_EQ(salvaged.sources.size(), 2u);
  EXPECT_TRUE(same_source(salvaged.sources[1], other.path, other.identity));

  // A base that does not parse keeps nothing but the folders its journal's records name (the
  // first folder was recorded in the base itself).
  SnapshotProvenanceDocument from_journal = salvage_register("{\"schemaVersion\":", journal);
  EXPECT_TRUE(from_journal.snapshots.empty());
  ASSERT_EQ(from_journal.sources.size(), 1u);
  EXPECT_TRUE(same_source(from_journal.sources[0], other.path, other.identity));
}

TEST_F(RegisterRecoveryTest, TheJournalReplaysInOnePassToTheSameDocumentAsRecordByRecord) {
  Folder photos_folder = folder("photos");
  ASSERT_TRUE(register_source(photos_folder));
  const std::string base_text = read_file(register_path);
  auto start = parse_provenance_document(base_text);
  ASSERT_TRUE(start);
  // Entries added, changed, removed and added again under the same name.
  std::string journal = journal_header(base_text);
  std::vector<ProvenanceJournalRecord> records;
  for (std::uint64_t i = 1; i <= 300; ++i) {
    ProvenanceSnapshot entry{name_of("r", i % 97 + 1), WorkToken{"r", 1}, 1,
                             photos_folder.path + "/r.jpg.json", std::nullopt, PublicationState::NeverAttempted};
    ProvenanceJournalRecord record;
    if (i % 5 == 0) {
      record.removed.push_back(entry.name);
    } else {
      if (i % 3 == 0) entry.publication = PublicationState::Possible;
      record.snapshots.push_back(entry);
    }
    records.push_back(record);
    journal += journal_line(*serialize_journal_record(record));
  }
  SnapshotProvenanceDocument one_by_one = *start;
  for (const auto& record : records) ASSERT_TRUE(apply_journal_record(one_by_one, record));
  SnapshotProvenanceDocument replayed = *start;
  auto replay = replay_journal(base_text, journal, replayed);
  ASSERT_TRUE(replay);
  EXPECT_EQ(replayed, one_by_one);
  EXPECT_EQ(replay->records.size(), records.size());
}

TEST_F(RegisterRecoveryTest, ARefusedRegisterIsReadAgainOnceItsFilesChange) {
  lay_register();
  const std::string journal = read_file(journal_path());
  write_file(journal_path(), journal + "x\nx\n");
  provenance = SnapshotProvenance::create(*fs_, register_path);
  EXPECT_EQ(load().error(), kRegisterError);
  EXPECT_EQ(load().error(), kRegisterError) << "refused again without a change";
  write_file(journal_path(), journal);
  auto loaded = load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, healthy);
}

TEST_F(RegisterRecoveryTest, ACompactionThatComesOutAsTheBaseOnDiskRewritesOnlyTheJournal) {
  Folder photos_folder = folder("photos");
  ASSERT_TRUE(register_source(photos_folder));
  const std::uint64_t base_inode = inode_of(register_path);
  const std::string base_text = read_file(register_path);
  // A journal that adds the copy "z" and then only removes names nobody holds, laid so that
  // retiring "z" is the change that passes the compaction point: the compacted document is
  // then the base, byte for byte.
  const std::string z = name_of("z");
  ProvenanceJournalRecord add_z;
  add_z.snapshots.push_back(ProvenanceSnapshot{z, WorkToken{"z", 1}, 1, photos_folder.path + "/z.jpg.json",
                                               std::nullopt, PublicationState::NeverAttempted});
  auto removal_line = [](std::size_t length) {
    ProvenanceJournalRecord record;
    record.removed.push_back(name_of(std::string(length, 'a')));
    return journal_line(*serialize_journal_record(record));
  };
  ProvenanceJournalRecord retire_z;
  retire_z.removed.push_back(z);
  const std::size_t retire_bytes = journal_line(*serialize_journal_record(retire_z)).size();
  const std::size_t point = std::max<std::size_t>(kMinCompactionBytes, base_text.size());
  std::string journal = journal_header(base_text) + journal_line(*serialize_journal_record(add_z));
  while (journal.size() + 3 * removal_line(160).size() < point) journal += removal_line(160);
  auto lands = [&](std::size_t size) { return size <= point && size + retire_bytes > point; };
  for (int pads = 0; pads < 4 && !lands(journal.size()); ++pads) {
    std::string best = removal_line(1);
    for (std::size_t k = 1; k <= 160; ++k) {
      if (journal.size() + removal_line(k).size() <= point) best = removal_line(k);
    }
    journal += best;
  }
  ASSERT_TRUE(lands(journal.size())) << journal.size() << " of " << point;
  write_file(journal_path(), journal);
  provenance = SnapshotProvenance::create(*fs_, register_path);

  ASSERT_TRUE(retire(z, [](std::string_view) { return true; }));
  EXPECT_EQ(inode_of(register_path), base_inode) << "the base on disk stays";
  EXPECT_EQ(read_file(register_path), base_text);
  EXPECT_EQ(read_file(journal_path()), journal_header(base_text)) << "its journal starts again";
  auto fresh = SnapshotProvenance::create(*fs_, register_path);
  auto document = locked([&](const WriteLockScope& scope) { return fresh->load(scope); });
  ASSERT_TRUE(document && *document);
  EXPECT_TRUE((*document)->snapshots.empty());
}

}  // namespace
}  // namespace kestrova::snapshots
