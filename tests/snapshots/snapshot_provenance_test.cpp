/*
 * Exercises a register file that records photo folders as numbered sources and snapshots that
 * refer to a source by its generation. A snapshot is reserved, bound to a file identity, moved
 * from neverAttempted through possible to published, and retired once its file is proven gone.
 * Besides the answers, the tests check the file itself: text() and on_disk() read it back, and an
 * unchanged write_mark() shows that a call wrote nothing. write_register() plants chosen bytes to
 * test damaged, full or nearly oversized registers.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs/fs_core.h"
#include "fs/unique_fd.h"
#include "provenance_fixture.h"
#include "snapshots/snapshot_name.h"
#include "snapshots/snapshot_provenance.h"

namespace kestrova::snapshots {
namespace {

namespace stdfs = std::filesystem;
using receipts::WorkToken;
using receipts::WriteLockScope;
using testing::Folder;
using testing::kLockError;
using testing::kRegisterError;
using testing::ProvenanceTest;

const std::string kHex = "0123456789abcdef0123456789abcdef";

// The hex part is fixed, so a name depends on its token alone and a test can rebuild it from the
// token at any point.
std::string name_of(const WorkToken& token) { return format_snapshot_name(token, kHex, ".jpg"); }

// Builds the expected form of one source entry, with its fields in the order the register writes
// them. The damaged-register test also dumps it straight into a hand-built file.
Json source_json(std::uint64_t generation, const Folder& folder, bool opaque = false) {
  Json source = Json::object();
  source["generation"] = generation;
  source["path"] = folder.path;
  source["identity"] = fs::directory_identity_to_json(folder.identity);
  source["opaque"] = opaque;
  return source;
}

TEST_F(ProvenanceTest, RegisterSourceAddsAGenerationOnlyForAFolderNotYetKnown) {
  // A missing file is not an error at first: load() succeeds and holds an empty optional.
  auto absent = load();
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  EXPECT_FALSE(stdfs::exists(register_path)) << "loading writes nothing";

  Folder folder = this->folder("2024");
  EXPECT_EQ(register_source(folder), 1u);
  // Comparing the raw text, not parsed JSON, also pins the field order, the lack of whitespace,
  // and that createdNanos is a string while device and fileId are numbers.
  EXPECT_EQ(text(), R"({"schemaVersion":1,"sources":[{"generation":1,"path":")" + folder.path +
                        R"(","identity":{"device":)" + std::to_string(folder.identity.device) +
                        R"(,"fileId":)" + std::to_string(folder.identity.fileId) + R"(,"createdNanos":")" +
                        folder.identity.createdNanos + R"("},"opaque":false}],"snapshots":[]})");

  // The same folder again: the same generation, and the file is not rewritten.
  const std::uint64_t written = write_mark();
  EXPECT_EQ(register_source(folder), 1u);
  EXPECT_EQ(write_mark(), written);

  // A folder removed and made again at the same path is another source.
  stdfs::remove(folder.path);
  Folder replaced = this->folder("2024");
  // A file system may give the new folder the old file id, so this makes sure the identities
  // really differ; with equal ones the next check would prove nothing.
  ASSERT_NE(replaced.identity, folder.identity);
  EXPECT_EQ(register_source(replaced), 2u);
  // The old entry stays and the new one is appended, so a snapshot that refers to generation 1
  // still means the first folder.
  EXPECT_EQ(on_disk()["sources"], Json::array({source_json(1, folder), source_json(2, replaced)}));
  EXPECT_NE(write_mark(), written);

  // The identity of the folder that is gone no longer matches its path.
  EXPECT_EQ(register_source(folder).error(), kRegisterError);
  EXPECT_EQ(on_disk()["sources"].size(), 2u);
}

TEST_F(ProvenanceTest, OnlyCanonicalPathsOfTheNamedFolderAreRegistered) {
  Folder folder = this->folder("2024");
  // The link leads to the same folder with the same identity, so in the first row below only the
  // spelling of the path can be the reason for the refusal.
  stdfs::create_directory_symlink(base + "/photos", base + "/alias");
  kestrova::testing::write_file(base + "/photos/file", "x");
  Folder other = this->folder("2025");
  const std::vector<Folder> refused = {
      {base + "/alias/2024", folder.identity},              // a spelling through a link
      {"photos/2024", folder.identity},                     // relative
      {base + "/photos/2024/../2024", folder.identity},     // dot-dot
      {folder.path, other.identity},                        // another folder's identity
      {base + "/photos/missing", folder.identity},          // no such folder
      {base + "/photos/file", folder.identity},             // not a folder
      {folder.path, {folder.identity.device, folder.identity.fileId, "-0"}},  // invalid identity
  };
  for (const Folder& f : refused) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(register_source(f).error(), kRegisterError);
  }
  // None of the seven refusals created the file, which is also why the accepted call below gets
  // generation 1.
  EXPECT_FALSE(stdfs::exists(register_path));
  EXPECT_EQ(register_source(Folder{folder.path + "/", folder.identity}), 1u) << "a trailing slash is the same path";
}

TEST_F(ProvenanceTest, TheRegisterNeverStartsEmptyAgainOnceItExisted) {
  Folder folder = this->folder("2024");
  const std::string name = name_of({"r", 1});
  // Reserving writes the register, so from here on this object knows that the file existed.
  ASSERT_TRUE(reserve(folder, name, {"r", 1}, folder.path + "/a.jpg.json"));
  stdfs::remove(register_path);

  // The missing file that counted as a fresh start in the first test is an error now. Starting
  // empty would hand out generation 1 again and forget the reservation made above.
  EXPECT_EQ(load().error(), kRegisterError);
  EXPECT_EQ(register_source(folder).error(), kRegisterError);
  EXPECT_EQ(reserve(folder, name, {"r", 1}, folder.path + "/a.jpg.json").error(), kRegisterError);
  EXPECT_EQ(bind(name, FileIdentity{1, 2, "3", "4", 5}).error(), kRegisterError);
  EXPECT_EQ(record(folder, {name}, false).error(), kRegisterError);
  EXPECT_EQ(publish({name}).error(), kRegisterError);
  EXPECT_FALSE(stdfs::exists(register_path));

  // Another run of the program starts from nothing again.
  provenance = SnapshotProvenance::create(*fs_, register_path);
  // The knowledge that a register existed lives in the SnapshotProvenance object, not on disk, so
  // a new object takes the missing file as a first start and numbers from 1.
  EXPECT_EQ(register_source(folder), 1u);
}

TEST_F(ProvenanceTest, ADamagedRegisterIsRefusedByEveryOperationAndLeftAsFound) {
  Folder folder = this->folder("2024");
  const std::string name = name_of({"r", 1});
  const std::string sidecar = folder.path + "/a.jpg.json";
  ASSERT_TRUE(reserve(folder, name, {"r", 1}, sidecar));
  const std::string good = text();
  // Replaces the first occurrence of a piece of the good text. The check that it was found
  // matters: without a match the case would hand back an undamaged register.
  auto damaged = [&](const std::string& from, const std::string& to) {
    std::string out = good;
    auto at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
  };
  // Written out by hand to hold 10001 entries, one over the limit. Each token carries its own
  // revision, so the names are all different and no duplicate can be the cause of the refusal.
  std::string many = R"({"schemaVersion":1,"sources":[)" + source_json(1, folder).dump() + R"(],"snapshots":[)";
  for (std::uint64_t i = 1; i <= 10001; ++i) {
    if (i > 1) many += ',';
    many += R"({"name":")" + name_of({"r", i}) + R"(","token":{"receiptId":"r","contentRevision":)" +
            std::to_string(i) + R"(},"sourceGeneration":1,"expectedSidecar":")" + sidecar +
            R"(","identity":null,"publication":"neverAttempted"})";
  }
  many += "]}";
  std::string oversized = good;
  oversized.resize(kMaxProvenanceBytes + 1, ' ');  // valid JSON, one byte past the cap

  struct Case {
    std::string label;
    std::string bytes;
  };
  // Most rows change a single detail of a register that was just accepted. For example, the only
  // source sits at position 1, so calling it generation 2 is wrong, and receipt id s contradicts a
  // snapshot name that was built from r.
  const std::vector<Case> cases = {
      {"unknown field", damaged(R"("opaque":false)", R"("opaque":false,"note":1)")},
      {"duplicated field", damaged(R"({"schemaVersion":1,)", R"({"schemaVersion":1,"schemaVersion":1,)")},
      {"missing identity", damaged(R"("identity":null,)", "")},
      {"generation not its position", damaged(R"("generation":1)", R"("generation":2)")},
      {"publication in another case", damaged(R"("neverAttempted")", R"("NeverAttempted")")},
      {"10001 snapshots", many},
      {"receipt id differs from the token", damaged(R"("receiptId":"r")", R"("receiptId":"s")")},
      {"over 16 MiB", oversized},
      {"empty", ""},
      {"not JSON", "{"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_register(c.bytes);
    EXPECT_EQ(load().error(), kRegisterError);
    EXPECT_EQ(register_source(folder).error(), kRegisterError);
    // The name is new and agrees with its token, so a good register would take it and the refusal
    // comes from the damage.
    EXPECT_EQ(reserve(folder, name_of({"r", 2}), {"r", 2}, sidecar).error(), kRegisterError);
    EXPECT_EQ(bind(name, FileIdentity{1, 2, "3", "4", 5}).error(), kRegisterError);
    EXPECT_EQ(record(folder, {name}, true).error(), kRegisterError);
    EXPECT_EQ(publish({name}).error(), kRegisterError);
    // A plain boolean is compared so that a failure does not print up to 16 MiB of text.
    EXPECT_TRUE(text() == c.bytes) << "the damaged file was rewritten";
  }
  // With the good bytes back, the same object works again: a failed read is not remembered. It
  // also shows that an entry can be published without having been bound or recorded first.
  write_register(good);
  EXPECT_TRUE(publish({name}));
}

TEST_F(ProvenanceTest, ReservationsBindingsAndPublicationFollowTheirStates) {
  Folder folder = this->folder("2024");
  const WorkToken token{"r-1", 7};
  const std::string name = name_of(token);
  const std::string sidecar = folder.path + "/r-1.jpg.json";

  ASSERT_TRUE(reserve(folder, name, token, sidecar));
  Json entry = on_disk()["snapshots"][0];
  // Named nowhere yet.
  ASSERT_EQ(entry["namedIn"], Json::array());
  // Checked and taken out first, so that the other fields can be compared as exact text, including
  // their order.
  entry.erase("namedIn");
  EXPECT_EQ(entry.dump(), R"({"name":")" + name + R"(","token":{"receiptId":"r-1","contentRevision":7},)" +
                              R"("sourceGeneration":1,"expectedSidecar":")" + sidecar +
                              R"(","identity":null,"publication":"neverAttempted"})");
  // Nothing called register_source() here: reserving a snapshot registers its folder as well.
  EXPECT_EQ(on_disk()["sources"], Json::array({source_json(1, folder)}));

  // Repeated alike: nothing written. Repeated otherwise, or inconsistent: refused.
  std::uint64_t written = write_mark();
  EXPECT_TRUE(reserve(folder, name, token, sidecar));
  EXPECT_EQ(write_mark(), written);
  EXPECT_EQ(reserve(folder, name, token, folder.path + "/other.jpg.json").error(), kRegisterError);
  // The name was built from revision 7, so it contradicts a token with revision 8.
  EXPECT_EQ(reserve(folder, name, {"r-1", 8}, sidecar).error(), kRegisterError);
  // Name and token are new and agree with each other; what does not fit is the sidecar, which lies
  // in the parent of the reserved folder.
  EXPECT_EQ(reserve(folder, name_of({"r-1", 8}), {"r-1", 8}, base + "/photos/r.json").error(), kRegisterError);
  EXPECT_EQ(reserve(this->folder("2025"), name, token, base + "/photos/2025/r-1.jpg.json").error(), kRegisterError);
  // The refused calls left no trace, not even a source for the folder 2025, which is registered as
  // generation 2 only further down.
  EXPECT_EQ(write_mark(), written);

  // The identity is bound once.
  kestrova::testing::write_file(base + "/copy.jpg", "image");
  fs::UniqueFd copy(::open((base + "/copy.jpg").c_str(), O_RDONLY | O_CLOEXEC));
  auto identity = file_identity_from_handle(copy.get());
  ASSERT_TRUE(identity);
  // The leading zero in "04" makes the identity invalid. The refusal must not use up the one
  // binding, since the next line binds the same name.
  EXPECT_EQ(bind(name, FileIdentity{1, 2, "3", "04", 5}).error(), kRegisterError);
  ASSERT_TRUE(bind(name, *identity));
  EXPECT_EQ(on_disk()["snapshots"][0]["identity"], identity_json(*identity));
  written = write_mark();
  EXPECT_TRUE(bind(name, *identity));
  EXPECT_EQ(write_mark(), written);
  // One differing field makes it another identity, even though device and file id are the same,
  // and a bound name does not accept it.
  FileIdentity other = *identity;
  other.length += 1;
  EXPECT_EQ(bind(name, other).error(), kRegisterError);
  // Binding needs an earlier reservation; it does not create an entry for a well-formed but
  // unknown name.
  EXPECT_EQ(bind(name_of({"r-9", 1}), *identity).error(), kRegisterError);

  // A sidecar write names it: "possible"; unknown names are left out of the answer.
  const std::string unknown = name_of({"r-9", 1});
  // The name is given twice and an unknown one once, and the answer holds just the known name, a
  // single time.
  auto recorded = record(folder, {unknown, name, name}, false);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(*recorded, std::vector<std::string>{name});
  EXPECT_EQ(on_disk()["snapshots"][0]["publication"], "possible");
  // A well-formed unknown name is skipped, but a name that is not in snapshot form fails the whole
  // call.
  EXPECT_EQ(record(folder, {"photo.jpg"}, false).error(), kRegisterError);

  // A write into another folder registers it, opaque when asked, even when it names nothing known.
  Folder elsewhere = this->folder("2025");
  auto none = record(elsewhere, {unknown}, true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(on_disk()["sources"][1], source_json(2, elsewhere, /*opaque=*/true));

  ASSERT_TRUE(publish({name}));
  EXPECT_EQ(on_disk()["snapshots"][0]["publication"], "published");
  ASSERT_TRUE(record(folder, {name}, false));
  EXPECT_EQ(on_disk()["snapshots"][0]["publication"], "published") << "a later write does not move it back";
  // Publishing is stricter than recording: one unknown name refuses the call even when another
  // name in the list is known.
  EXPECT_EQ(publish({name, unknown}).error(), kRegisterError);
  EXPECT_EQ(publish({"not-a-snapshot.jpg"}).error(), kRegisterError);
  // The list repeats one known name, but its length is one more than the number of entries a
  // register may hold.
  EXPECT_EQ(publish(std::vector<std::string>(10001, name)).error(), kRegisterError);
  // An empty list is a success with nothing to do.
  EXPECT_TRUE(publish({}));
}

// Entries whose files are proven gone leave the register: at a release (its own entry) and at
// every reservation (all others); sources stay, and an entry that cannot be proven gone stays.
TEST_F(ProvenanceTest, EntriesWhoseFilesAreProvenGoneAreRetired) {
  Folder folder = this->folder("2024");
  const std::string sidecar = folder.path + "/r.jpg.json";
  const std::string unbound = name_of({"r", 1});
  const std::string bound = name_of({"r", 2});
  const std::string present = name_of({"r", 3});
  const std::string fresh = name_of({"r", 4});
  ASSERT_TRUE(reserve(folder, unbound, {"r", 1}, sidecar));
  ASSERT_TRUE(reserve(folder, bound, {"r", 2}, sidecar));
  ASSERT_TRUE(reserve(folder, present, {"r", 3}, sidecar));
  // This entry is bound and published and is still retired below, so neither state protects an
  // entry whose file is gone.
  ASSERT_TRUE(bind(bound, FileIdentity{1, 2, "3", "4", 5}));
  ASSERT_TRUE(publish({bound}));

  // Collects the names in the order the register asks about them, so the tests can check which
  // entries a sweep looks at as well as what it removes.
  std::vector<std::string> asked;
  auto gone_except_present = [&](std::string_view name) {
    asked.emplace_back(name);
    return name != present;
  };
  // A repeated reservation is never retired by its own sweep, and changes nothing else.
  const std::uint64_t written = write_mark();
  // The predicate claims that the reserved name itself is gone. If the sweep asked about it, the
  // call would drop the very entry it has to confirm.
  ASSERT_TRUE(reserve(folder, unbound, {"r", 1}, sidecar, [&](std::string_view name) { return name == unbound; }));
  EXPECT_EQ(write_mark(), written);

  ASSERT_TRUE(reserve(folder, fresh, {"r", 4}, sidecar, gone_except_present));
  EXPECT_EQ(asked, (std::vector<std::string>{unbound, bound, present})) << "the new name is not asked about";
  Json document = on_disk();
  ASSERT_EQ(document["snapshots"].size(), 2u);
  // The surviving entry keeps its place in front and the new one is appended after it.
  EXPECT_EQ(document["snapshots"][0]["name"], present);
  EXPECT_EQ(document["snapshots"][1]["name"], fresh);
  EXPECT_EQ(document["sources"], Json::array({source_json(1, folder)}));

  // Retiring one name asks only about it; a file still there, or an unknown name, changes nothing.
  const std::uint64_t before = write_mark();
  // Both calls succeed without a write, for different reasons: the file of the first name is still
  // there, and the second name already left the register in the sweep above.
  EXPECT_TRUE(retire(present, [](std::string_view) { return false; }));
  EXPECT_TRUE(retire(unbound, [](std::string_view) { return true; }));
  EXPECT_EQ(write_mark(), before);
  asked.clear();
  EXPECT_TRUE(retire(fresh, gone_except_present));
  EXPECT_EQ(asked, std::vector<std::string>{fresh});
  ASSERT_EQ(on_disk()["snapshots"].size(), 1u);
  EXPECT_EQ(on_disk()["snapshots"][0]["name"], present);
  // The folder stays a source although two sweeps and a retirement have removed entries that
  // referred to it.
  EXPECT_EQ(on_disk()["sources"].size(), 1u);

  // A damaged register is not rewritten by a retirement either.
  write_register("{\"schemaVersion\":2}");
  // The predicate says the file is gone, so a retirement that ignored the damage would have a
  // reason to write.
  EXPECT_EQ(retire(present, [](std::string_view) { return true; }).error(), kRegisterError);
  EXPECT_EQ(text(), "{\"schemaVersion\":2}");
}

TEST_F(ProvenanceTest, TenThousandSourcesOrSnapshotsAreTheMost) {
  Folder folder = this->folder("2024");
  // The full register is built in memory and written once, which avoids ten thousand separate
  // register operations.
  SnapshotProvenanceDocument full;
  full.sources.push_back({1, folder.path, folder.identity, false});
  // Generations have to equal positions, so counting goes on at 2 after the real folder. The other
  // paths and identities are made up but differ from each other.
  for (std::uint64_t g = 2; g <= kMaxProvenanceEntries; ++g) {
    full.sources.push_back({g, "/gone/" + std::to_string(g), {1, g, "0"}, false});
  }
  for (std::uint64_t i = 1; i <= kMaxProvenanceEntries; ++i) {
    full.snapshots.push_back({name_of({"r", i}), {"r", i}, 1, folder.path + "/r.jpg.json", std::nullopt,
                              PublicationState::NeverAttempted});
  }
  write_register(*serialize_provenance_document(full));
  const std::uint64_t written = write_mark();

  EXPECT_EQ(register_source(folder), 1u) << "a known folder is still found";
  // A folder not yet known would need generation 10001, so it is refused, while the known one
  // above needs no new entry.
  EXPECT_EQ(register_source(this->folder("2025")).error(), kRegisterError);
  // Repeating a reservation adds no entry and so passes even in a full register; the new name
  // after it would be entry 10001.
  EXPECT_TRUE(reserve(folder, name_of({"r", 5}), {"r", 5}, folder.path + "/r.jpg.json"));
  EXPECT_EQ(reserve(folder, name_of({"r", 10001}), {"r", 10001}, folder.path + "/r.jpg.json").error(),
            kRegisterError);
  EXPECT_EQ(write_mark(), written);
}

TEST_F(ProvenanceTest, ARegisterThatWouldGrowPast16MiBIsNotWritten) {
  Folder folder = this->folder("2024");
  auto size_of = [](const SnapshotProvenanceDocument& d) { return serialize_provenance_document(d)->size(); };
  auto filler = [](std::uint64_t g, std::string path) { return ProvenanceSource{g, std::move(path), {1, g, "0"}, false}; };

  // The bytes that one more source of this folder adds.
  SnapshotProvenanceDocument probe;
  // The cost of an entry is found by subtraction: the size with two sources less the size with
  // one. That leaves out the frame of the document and counts the comma between entries.
  probe.sources.push_back(filler(1, "/x"));
  const std::size_t one = size_of(probe);
  probe.sources.push_back({2, folder.path, folder.identity, false});
  const std::size_t added = size_of(probe) - one;
  // Leaves room for half an entry. If one more source took 200 bytes, the file would end 100 bytes
  // below the cap and registering the folder would take it about 100 bytes past.
  const std::size_t target = kMaxProvenanceBytes - added / 2;

  // Sources with long paths up to just under the target, then one padded to hit it exactly.
  SnapshotProvenanceDocument big;
  // An entry of an older register, which may be named in any folder, keeps every source in
  // place (a compaction drops the gone ones no entry depends on).
  big.sources.push_back(filler(1, "/kept"));
  big.snapshots.push_back({name_of({"r", 1}), {"r", 1}, 1, "/kept/r.jpg.json", std::nullopt,
                           PublicationState::Published, std::nullopt});
  const std::string long_name(4000, 'p');
  // Measuring means serializing the whole document, so sources are added in batches. One takes
  // about 4100 bytes; dividing by 4200 gives a first batch of roughly 3990, and the size is then
  // measured again. The minimum of 1 keeps the loop moving. Some 4000 sources are far below the
  // limit of 10000, so the refusal at the end is about bytes, not entries.
  for (std::size_t size = size_of(big); size + 4000 < target; size = size_of(big)) {
    std::size_t count = std::max<std::size_t>(1, (target - size - 4000) / 4200);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t g = big.sources.size() + 1;
      big.sources.push_back(filler(g, "/" + long_name + "/" + std::to_string(g)));
    }
  }
  big.sources.push_back(filler(big.sources.size() + 1, "/pad"));
  // The letter z needs no escaping in JSON, so each one adds exactly one byte and the document
  // lands on the target.
  big.sources.back().path += std::string(target - size_of(big), 'z');
  const std::string bytes = *serialize_provenance_document(big);
  ASSERT_EQ(bytes.size(), target);
  write_register(bytes);
  ASSERT_TRUE(load()) << "the file itself is within the cap";

  // The folder exists and its identity is right, so only the size of the resulting file can be the
  // reason for the refusal.
  EXPECT_EQ(register_source(folder).error(), kRegisterError);
  EXPECT_TRUE(text() == bytes);
}

TEST_F(ProvenanceTest, ALostCaptureLockStopsTheOperationBeforeItsRead) {
  Folder folder = this->folder("2024");
  const std::string lock = base + "/data/native-locks/capture/metadata.lock";
  // Starts as a success, so the check below also fails if the callback never ran.
  Result<std::uint64_t> inner = 0u;
  // Moving the lock file away while the scope is held makes the scope stale for the inner call.
  // The file is put back before the callback returns, so that locked() finds it again and the
  // outer result is a success.
  auto outer = locked([&](const WriteLockScope& scope) -> Status {
    stdfs::rename(lock, lock + ".moved");
    inner = provenance->register_source(scope, folder.path, folder.identity);
    stdfs::rename(lock + ".moved", lock);
    return {};
  });
  EXPECT_TRUE(outer);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error(), kLockError);
  EXPECT_FALSE(stdfs::exists(register_path));
}

TEST_F(ProvenanceTest, TheFileLayerRecordsAllowedFoldersThroughTheRegistrar) {
  Folder folder = this->folder("2024");
  // The registrar is made from the lock scope, so it is created and used inside the callback,
  // while the lock is held.
  auto registered = locked([&](const WriteLockScope& scope) {
    return fs_->register_allowed_directory(folder.path, source_registrar(*provenance, scope));
  });
  ASSERT_TRUE(registered) << registered.error().message;
  EXPECT_EQ(on_disk()["sources"], Json::array({source_json(1, folder)}));

  // A register that cannot be read withholds no folder, and is left as it was: every sidecar
  // write records its folder again, and is refused while it cannot.
  write_register("{");
  Folder other = this->folder("2025");
  auto allowed = locked([&](const WriteLockScope& scope) {
    return fs_->register_allowed_directory(other.path, source_registrar(*provenance, scope));
  });
  ASSERT_TRUE(allowed) << allowed.error().message;
  EXPECT_TRUE(fs_->is_allowed(other.path + "/x.jpg"));
  EXPECT_EQ(text(), "{");
  // Even with no snapshot names, recording has to enter the folder in the register, so it fails
  // here although the folder itself was allowed.
  auto recorded = record(other, {}, false);
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error(), kRegisterError);
}

TEST_F(ProvenanceTest, FileIdentityIsTakenOnlyFromRegularSingleLinkFiles) {
  kestrova::testing::write_file(base + "/a.jpg", "12345");
  fs::UniqueFd file(::open((base + "/a.jpg").c_str(), O_RDONLY | O_CLOEXEC));
  auto identity = file_identity_from_handle(file.get());
  ASSERT_TRUE(identity);
  // Reads the same handle through the file layer, so the expected values come from another route
  // than the identity under test.
  auto meta = fs::metadata_of(file.get());
  EXPECT_EQ(identity->device, meta->key.device);
  EXPECT_EQ(identity->fileId, meta->key.file_id);
  EXPECT_EQ(identity->length, 5u);
  EXPECT_EQ(identity->createdNanos, fs::int128_to_decimal(*meta->created_nanos));
  EXPECT_EQ(identity->modifiedNanos, fs::int128_to_decimal(meta->modified_nanos));
  EXPECT_TRUE(identity->is_valid());
  EXPECT_EQ(identity->device, this->folder("x").identity.device) << "the same device value as folder identities";

  // The second name raises the link count of the file that is already open, so the handle that
  // gave an identity above is refused now.
  stdfs::create_hard_link(base + "/a.jpg", base + "/b.jpg");
  EXPECT_EQ(file_identity_from_handle(file.get()).error(), kRegisterError);
  fs::UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(file_identity_from_handle(folder.get()).error(), kRegisterError);
  stdfs::create_symlink(base + "/a.jpg", base + "/link");
  // O_PATH with O_NOFOLLOW opens the link itself. Following it would reach a.jpg, which is refused
  // for its two names, and the case of a link would go untested.
  fs::UniqueFd link(::open((base + "/link").c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  EXPECT_EQ(file_identity_from_handle(link.get()).error(), kRegisterError);
}

}  // namespace
}  // namespace kestrova::snapshots
