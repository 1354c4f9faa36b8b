// The register's journal: a change is one line appended beside the base; a kill at any byte
// of an append, or between a compaction's two files, leaves a register that loads to the
// state before or after that change; a register written before the journal existed loads,
// and every copy knows the folders whose sidecars may name it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "provenance_fixture.h"
#include "snapshots/provenance_journal.h"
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

// Builds a valid copy name from the receipt at revision 1, the revision reserve_copy also puts in
// its token. `n` becomes 32 hex digits, so 300 ends in "12c", and different values give one
// receipt several distinct names.
std::string name_of(const std::string& receipt, std::uint64_t n = 1) {
  // 32 digits and the terminating null.
  char digits[33];
  std::snprintf(digits, sizeof digits, "%032llx", static_cast<unsigned long long>(n));
  return format_snapshot_name(WorkToken{receipt, 1}, digits, ".jpg");
}

// Lets a test compare three views of one register: the fixture's long-lived `provenance`, a fresh
// object over the same files, and the raw files themselves. What a fresh object returns can come
// only from disk, so it shows what would survive a restart.
class JournalTest : public ProvenanceTest {
 protected:
  std::string journal_path() const { return base + "/data/" + std::string(kJournalFileName); }
  std::uint64_t base_inode() const { return inode_of(register_path); }
  static std::uint64_t inode_of(const std::string& path) {
    struct stat st {};
    // A missing file reads as inode 0 instead of failing the test here.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // A new register object over the same files, as the next start or another process sees them.
  Result<std::optional<SnapshotProvenanceDocument>> load_fresh() {
    auto fresh = SnapshotProvenance::create(*fs_, register_path);
    return locked([&](const WriteLockScope& scope) { return fresh->load(scope); });
  }
  SnapshotProvenanceDocument loaded_fresh() {
    auto document = load_fresh();
    EXPECT_TRUE(document && document->has_value());
    // A failed load is already reported by the EXPECT above; the empty document lets the caller go
    // on without dereferencing nothing.
    return document && *document ? **document : SnapshotProvenanceDocument{};
  }
  // Reserves under the sidecar path derived from the receipt, so calls that differ only in `n`
  // share a sidecar. The ASSERT ends this helper on failure, not the calling test.
  void reserve_copy(const Folder& source, const std::string& receipt, std::uint64_t n = 1) {
    ASSERT_TRUE(reserve(source, name_of(receipt, n), WorkToken{receipt, 1}, source.path + "/" + receipt + ".jpg.json"));
  }
};

TEST_F(JournalTest, AChangeIsOneAppendedLineAndTheBaseStays) {
  Folder photos = folder("photos");
  ASSERT_TRUE(register_source(photos));
  // Registering the folder has put the base on disk. The three changes that follow must leave both
  // its inode and its text alone: the inode would show a replaced file, the text one edited in
  // place.
  const std::uint64_t first = base_inode();
  const std::string base_text = text();

  reserve_copy(photos, "r");
  const auto after_reserve = stdfs::file_size(journal_path());
  ASSERT_TRUE(record(photos, {name_of("r")}, false));
  ASSERT_TRUE(publish({name_of("r")}));

  EXPECT_EQ(base_inode(), first);
  EXPECT_EQ(text(), base_text);
  EXPECT_GT(stdfs::file_size(journal_path()), after_reserve);
  SnapshotProvenanceDocument document = loaded_fresh();
  ASSERT_EQ(document.snapshots.size(), 1u);
  EXPECT_EQ(document.snapshots[0].publication, PublicationState::Published);
  // `photos` is the first folder registered, so its generation is 1, and the sidecar write
  // recorded that number on the copy.
  EXPECT_EQ(document.snapshots[0].namedIn, std::vector<std::uint64_t>{1});

  // Nothing changed: nothing is appended.
  const auto size = stdfs::file_size(journal_path());
  // Both calls succeed although the folder is known and the copy is published; repeating a change
  // that already holds is not an error.
  ASSERT_TRUE(register_source(photos));
  ASSERT_TRUE(publish({name_of("r")}));
  EXPECT_EQ(stdfs::file_size(journal_path()), size);
}

TEST_F(JournalTest, ASidecarWriteNamingACopyIsSeenByAReleaseThatReadBeforeIt) {
  Folder photos = folder("photos");
  reserve_copy(photos, "r");
  reserve_copy(photos, "s");
  ASSERT_TRUE(record(photos, {name_of("r")}, false));
  // Stands for the release: it reads without the lock and keeps the version it saw. Both
  // reservations and the first naming come before that version.
  auto before = provenance->read_unlocked();
  ASSERT_TRUE(before && before->has_value());

  // Named again with nothing else to change: still recorded for the release.
  ASSERT_TRUE(record(photos, {name_of("r")}, false));
  // Asks under the lock what was touched after that version. "r" must be listed although its entry
  // looks the same as before, while "s", last touched before the read, must not.
  auto changed = locked([&](const WriteLockScope& scope) { return provenance->changed_since(scope, (*before)->version); });
  ASSERT_TRUE(changed && changed->has_value());
  EXPECT_TRUE((*changed)->contains(name_of("r")));
  EXPECT_FALSE((*changed)->contains(name_of("s")));
}

// The writer keeps the document it changed in memory; after every step, refused ones
// included, it must be the document a fresh reader finds in the files.
TEST_F(JournalTest, TheWritersDocumentIsTheFilesAfterEveryStepAndEveryRefusal) {
  Folder photos = folder("photos");
  Folder other = folder("other");
  const FileIdentity identity{1, 2, "3", "4", 5};
  // Differs from the bound identity in length alone, 6 instead of 5, which is enough for the
  // second bind to be refused.
  FileIdentity changed_identity = identity;
  changed_identity.length += 1;
  // Answers that any copy asked about is absent, which lets retire drop "s" and lets the last
  // reservation drop "r".
  const auto gone = [](std::string_view) { return true; };
  struct Step {
    const char* what;
    std::function<bool()> run;
    bool succeeds;
  };
  // The steps share one register and depend on their order: a bind or publish needs its name
  // reserved earlier, and the refusals rely on what earlier steps stored. Reserving "r" again with
  // the same token but another sidecar path is a conflict, not a repeat.
  const std::vector<Step> steps = {
      {"reserve r", [&] { return reserve(photos, name_of("r"), WorkToken{"r", 1}, photos.path + "/r.jpg.json").has_value(); }, true},
      {"reserve s", [&] { return reserve(photos, name_of("s"), WorkToken{"s", 1}, photos.path + "/s.jpg.json").has_value(); }, true},
      {"reserve r again otherwise", [&] { return reserve(photos, name_of("r"), WorkToken{"r", 1}, photos.path + "/x.jpg.json").has_value(); }, false},
      {"bind r", [&] { return bind(name_of("r"), identity).has_value(); }, true},
      {"bind r to another file", [&] { return bind(name_of("r"), changed_identity).has_value(); }, false},
      {"bind an unknown name", [&] { return bind(name_of("u"), identity).has_value(); }, false},
      {"record r and s in photos", [&] { return record(photos, {name_of("r"), name_of("s")}, false).has_value(); }, true},
      {"record r in another folder, opaque", [&] { return record(other, {name_of("r")}, true).has_value(); }, true},
      {"publish r", [&] { return publish({name_of("r")}).has_value(); }, true},
      {"publish r and an unknown name", [&] { return publish({name_of("r"), name_of("u")}).has_value(); }, false},
      {"retire s", [&] { return retire(name_of("s"), gone).has_value(); }, true},
      {"reserve t, retiring every other gone copy", [&] { return reserve(photos, name_of("t"), WorkToken{"t", 1}, photos.path + "/t.jpg.json", gone).has_value(); }, true},
      {"register another folder", [&] { return register_source(folder("third")).has_value(); }, true},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.run(), step.succeeds) << step.what;
    // `held` comes from the object that made the change, loaded_fresh from a new one. A refused
    // step that left part of its change in memory, or a successful one that missed the journal,
    // would make the two differ.
    auto held = load();
    ASSERT_TRUE(held && held->has_value()) << step.what;
    EXPECT_EQ(**held, loaded_fresh()) << step.what;
  }
  SnapshotProvenanceDocument last = loaded_fresh();
  // "s" was retired by name and "r" went when "t" was reserved, so one copy is left. The sources
  // stay in order of first use: photos, other, third; `other` is the one recorded as opaque.
  ASSERT_EQ(last.snapshots.size(), 1u);
  EXPECT_EQ(last.snapshots[0].name, name_of("t"));
  EXPECT_EQ(last.sources.size(), 3u);
  EXPECT_TRUE(last.sources[1].opaque);
}

TEST_F(JournalTest, AKillAtAnyByteOfAnAppendLoadsTheStateBeforeOrAfterIt) {
  Folder photos = folder("photos");
  reserve_copy(photos, "r");
  // Binding first puts a change ahead of the one under test, so the state before the append has
  // something to lose.
  ASSERT_TRUE(bind(name_of("r"), FileIdentity{1, 2, "3", "4", 5}));
  const SnapshotProvenanceDocument before = loaded_fresh();
  const std::string journal_before = read_file(journal_path());
  ASSERT_TRUE(record(photos, {name_of("r")}, false));
  const SnapshotProvenanceDocument after = loaded_fresh();
  const std::string journal_after = read_file(journal_path());
  // The old journal must be an exact prefix of the new one, or cutting the new one at the old
  // length would not recreate the earlier state.
  ASSERT_EQ(journal_after.substr(0, journal_before.size()), journal_before);
  // Without a visible difference the loop could not tell which state was loaded.
  ASSERT_NE(before, after);

  // Runs from nothing appended to the whole line, both ends included. Just the full length may
  // load as `after`; a line lacking its last byte still counts as not written.
  for (std::size_t cut = journal_before.size(); cut <= journal_after.size(); ++cut) {
    write_file(journal_path(), journal_after.substr(0, cut));
    auto document = load_fresh();
    ASSERT_TRUE(document && document->has_value()) << "cut at byte " << cut;
    EXPECT_EQ(**document, cut == journal_after.size() ? after : before) << "cut at byte " << cut;
  }

  // The next change cuts the torn line away before it appends.
  write_file(journal_path(), journal_after.substr(0, journal_after.size() - 3));
  // The old object made the change while the journal was whole, so a new one is needed to meet the
  // torn file as a restart would.
  provenance = SnapshotProvenance::create(*fs_, register_path);
  // If the torn bytes stayed, this record would be joined to them on one line and could not be
  // read back as Published.
  ASSERT_TRUE(publish({name_of("r")}));
  SnapshotProvenanceDocument published = loaded_fresh();
  EXPECT_EQ(published.snapshots.at(0).publication, PublicationState::Published);
}

TEST_F(JournalTest, ACompactionCutShortBetweenItsTwoFilesLoadsTheNewBase) {
  Folder photos = folder("photos");
  reserve_copy(photos, "r");
  reserve_copy(photos, "s");
  SnapshotProvenanceDocument compacted = loaded_fresh();
  // A real compaction keeps the document as it was. Dropping a copy here makes the new base differ
  // from the old state, so the check can tell which of the two was loaded.
  compacted.snapshots.erase(compacted.snapshots.begin());
  // The new base is in place; the journal is still the old base's.
  write_register(*serialize_provenance_document(compacted));
  // The journal on disk was started for the old base, so its records must not be replayed over the
  // new one.
  EXPECT_EQ(loaded_fresh(), compacted);
}

TEST_F(JournalTest, TheJournalIsFoldedIntoTheBaseOnceItOutgrowsIt) {
  Folder photos = folder("photos");
  ASSERT_TRUE(register_source(photos));
  const std::uint64_t first_inode = base_inode();
  std::uintmax_t largest = 0;
  // One receipt with 300 values of `n` gives 300 distinct copies, enough to push the journal past
  // its limit.
  for (std::uint64_t i = 1; i <= 300; ++i) {
    reserve_copy(photos, "r", i);
    largest = std::max(largest, stdfs::file_size(journal_path()));
  }
  EXPECT_NE(base_inode(), first_inode) << "the base was rewritten";
  // The limit is the larger of the fixed minimum and the base's size. This test only adds copies,
  // so the final base is the largest and bounds the earlier limits too; 4096 bytes allow for
  // overshoot.
  EXPECT_LE(largest, std::max<std::uintmax_t>(kMinCompactionBytes, stdfs::file_size(register_path)) + 4096);
  // Counts copies from the base and the journal together, so one lost or doubled while folding
  // would show.
  EXPECT_EQ(loaded_fresh().snapshots.size(), 300u);
}

TEST_F(JournalTest, ADamagedLineBeforeTheLastIsRefusedAndNothingIsRewritten) {
  Folder photos = folder("photos");
  ASSERT_TRUE(register_source(photos));
  // Two records are needed: damage in the last line could pass for a torn append, which is dropped
  // quietly, but a line with another after it was once complete.
  reserve_copy(photos, "r");
  reserve_copy(photos, "s");
  std::string journal = read_file(journal_path());
  // The first line is the journal's header, so the first record starts just after the first
  // newline.
  const std::size_t second_line = journal.find('\n') + 1;
  journal[second_line + 30] ^= 1;  // inside the first record, whose checksum no longer holds
  write_file(journal_path(), journal);
  const std::string base_text = text();

  // The old object read the files before the damage; a new one has to read them as they are now.
  provenance = SnapshotProvenance::create(*fs_, register_path);
  EXPECT_EQ(load().error(), kRegisterError);
  // A change is refused with the same error as a load, and both files must stay byte for byte the
  // same, so the damaged content is still there to recover from.
  EXPECT_EQ(reserve(photos, name_of("t"), WorkToken{"t", 1}, photos.path + "/t.jpg.json").error(), kRegisterError);
  EXPECT_EQ(read_file(journal_path()), journal);
  EXPECT_EQ(text(), base_text);
}

TEST_F(JournalTest, ARegisterWrittenBeforeTheJournalLoadsAndKnowsWhereItsCopiesMayBeNamed) {
  Folder a = folder("a");
  Folder b = folder("b");
  Json identity = fs::directory_identity_to_json(a.identity);
  // The older format: entries carry no list of the folders that name them. The two copies differ
  // in receipt and publication state, and that state alone decides how widely each may be named.
  Json legacy = {{"schemaVersion", 1},
                 {"sources", Json::array({{{"generation", 1}, {"path", a.path}, {"identity", identity}, {"opaque", false}},
                                          {{"generation", 2}, {"path", b.path},
                                           {"identity", fs::directory_identity_to_json(b.identity)}, {"opaque", false}}})},
                 {"snapshots", Json::array()}};
  for (const auto& [receipt, publication] : {std::pair{"never", "neverAttempted"}, std::pair{"named", "published"}}) {
    legacy["snapshots"].push_back({{"name", name_of(receipt)},
                                   {"token", {{"receiptId", receipt}, {"contentRevision", 1}}},
                                   {"sourceGeneration", 1},
                                   {"expectedSidecar", a.path + "/" + receipt + ".jpg.json"},
                                   {"identity", nullptr},
                                   {"publication", publication}});
  }
  write_register(legacy.dump());
  SnapshotProvenanceDocument document = loaded_fresh();
  ASSERT_EQ(document.snapshots.size(), 2u);
  // A copy whose publication was not attempted is limited to its own source, generation 1. The
  // published one gets both registered sources, since its missing list could hide either.
  EXPECT_EQ(document.naming_scope(document.snapshots[0]), std::vector<std::uint64_t>{1}) << "never named anywhere";
  EXPECT_EQ(document.naming_scope(document.snapshots[1]), (std::vector<std::uint64_t>{1, 2}))
      << "named somewhere the old register did not record: any folder";

  // A copy of A named in B may be named in both; an opaque folder may name any copy.
  reserve_copy(a, "r");
  // The new copy belongs to `a` (1) and is now named in `b` (2).
  ASSERT_TRUE(record(b, {name_of("r")}, false));
  Folder c = folder("c");
  // Registers `c` as generation 3 with no names at all; being opaque is what adds it to the scopes
  // below.
  ASSERT_TRUE(record(c, {}, /*mark_opaque=*/true));
  document = loaded_fresh();
  // "r" gets 1 from its source, 2 from the naming and 3 from the opaque folder. "never" gets 1 and
  // 3 but not 2, because `b` is not opaque and did not name it.
  EXPECT_EQ(document.naming_scope(*document.find_snapshot(name_of("r"))), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(document.naming_scope(*document.find_snapshot(name_of("never"))), (std::vector<std::uint64_t>{1, 3}));
}

TEST(DropSources, AGoneSourceLeavesOnlyWhenNoCopyDependsOnIt) {
  auto source = [](std::uint64_t generation, bool opaque = false) {
    return ProvenanceSource{generation, "/p/" + std::to_string(generation), {1, generation, "7"}, opaque};
  };
  SnapshotProvenanceDocument document;
  document.sources = {source(1), source(2), source(3), source(4, /*opaque=*/true), source(5)};
  // Belongs to source 1 and is named in 3 and 5, which leaves 2 as the one source that is gone,
  // not opaque and not needed by a copy.
  ProvenanceSnapshot copy{name_of("r"), WorkToken{"r", 1}, 1, "/p/1/r.jpg.json", std::nullopt,
                          PublicationState::Published, std::vector<std::uint64_t>{3, 5}};
  document.snapshots = {copy};
  auto gone_except_five = [](const ProvenanceSource& s) { return s.path != "/p/5"; };

  SnapshotProvenanceDocument legacy = document;
  // An absent list means the folders are unknown, unlike an empty list, so no source can be ruled
  // out and drop_sources reports no change.
  legacy.snapshots[0].namedIn = std::nullopt;
  EXPECT_FALSE(legacy.drop_sources(gone_except_five)) << "a copy that may be named anywhere keeps every source";

  ASSERT_TRUE(document.drop_sources(gone_except_five));
  std::vector<std::string> paths;
  for (const ProvenanceSource& kept : document.sources) paths.push_back(kept.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/p/1", "/p/3", "/p/4", "/p/5"}))
      << "2 went; 1 and 3 hold copies, 4 is opaque, 5 is there";
  // Generations are renumbered without gaps after a drop: 1, 3, 4, 5 become 1, 2, 3, 4. The copy's
  // references must move with them, so its source stays 1 and {3, 5} becomes {2, 4}; left as they
  // were, they would point at the wrong folders.
  EXPECT_EQ(document.sources[3].generation, 4u);
  EXPECT_EQ(document.snapshots[0].sourceGeneration, 1u);
  EXPECT_EQ(document.snapshots[0].namedIn, (std::vector<std::uint64_t>{2, 4}));
}

}  // namespace
}  // namespace kestrova::snapshots
