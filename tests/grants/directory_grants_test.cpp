// Grants through the command path: what the picker writes into "directory-grants.json",
// which remembered folders a restore accepts again, and the files it refuses.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "grants_fixture.h"
#include "support/temp_dir.h"
#include "support/provenance_files.h"

namespace kestrova::grants_testing {
namespace {

using testing::read_file;
using testing::write_file;

// Grants folders through the picker, or writes the grants file by hand as an earlier run would
// have left it, and then looks at three places: the command's answer, the bytes of the file and
// the folders allowed in memory. An ensure reads the file and accepts a listed folder only if its
// stored identity fits the one on disk, while is_allowed asks the memory alone and restores
// nothing. Files are compared byte by byte, so key order, spacing and entry order are part of the
// expectation. The two text builders escape nothing; they suit paths without quotes or
// backslashes.
std::string v2_entry(const std::string& path, const std::string& identity) {
  return R"({"path":")" + path + R"(","identity":)" + identity + "}";
}
// Keeps the entries in the order given, so a caller comparing with a written file has to list them
// in the order the application sorts them. An empty list gives "directories":[].
std::string v2_document(const std::vector<std::string>& entries) {
  std::string joined;
  for (const auto& e : entries) joined += (joined.empty() ? "" : ",") + e;
  return R"({"schemaVersion":2,"directories":[)" + joined + "]}";
}

TEST_F(GrantsTest, ACleanProfileAllowsTheDefaultFolderAndWritesNoGrantsFile) {
  ASSERT_TRUE(stdfs::is_directory(pictures() / "TallMarsh"));
  const std::string target = (stdfs::canonical(pictures() / "TallMarsh") / "2024" / "05").string();
  Answer made = ensure(target);
  ASSERT_TRUE(made.ok) << made.value.dump();
  EXPECT_EQ(made.value, Json(target));
  EXPECT_TRUE(stdfs::is_directory(target)) << "both missing levels are created";
  // The ensure above has already looked for the file, so a missing one counts as "no grants". An
  // empty file is something else: the damaged files below include it.
  EXPECT_FALSE(stdfs::exists(grants_file())) << "a restore never writes the grants file";
}

TEST_F(GrantsTest, AChosenFolderIsWrittenWithItsIdentityAndBecomesUsable) {
  const std::string folder = make_folder("photos");
  Answer chosen = choose(folder);
  ASSERT_TRUE(chosen.ok) << chosen.value.dump();
  EXPECT_EQ(chosen.value, Json(folder));
  EXPECT_EQ(read_file(grants_file()), v2_document({v2_entry(folder, identity_json_of(folder))}));

  // The grant covers what lies below the folder, so the child needs no choice of its own.
  Answer made = ensure(folder + "/receipts");
  ASSERT_TRUE(made.ok) << made.value.dump();
  EXPECT_TRUE(stdfs::is_directory(folder + "/receipts"));

  const std::string before = read_file(grants_file());
  Answer again = choose(folder);
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_EQ(read_file(grants_file()), before) << "granting the same folder again keeps a single entry";
}

TEST_F(GrantsTest, AReplacedFolderIsNoLongerAllowedUntilChosenAgain) {
  const std::string folder = make_folder("photos");
  ASSERT_TRUE(choose(folder).ok);
  const std::string granted = read_file(grants_file());
  // The path stays the same and only the identity changes, so a check by path alone would still
  // let the ensure below through.
  replace_folder(folder);

  EXPECT_EQ(ensure(folder + "/x").value, error_record("DIRECTORY_NOT_ALLOWED", kNotYetGranted));
  EXPECT_FALSE(stdfs::exists(folder + "/x"));
  EXPECT_EQ(read_file(grants_file()), granted) << "a skipped grant stays in the file, untouched";

  ASSERT_TRUE(choose(folder).ok);
  EXPECT_EQ(read_file(grants_file()), v2_document({v2_entry(folder, identity_json_of(folder))}))
      << "choosing it again replaces the entry with the new identity";
  EXPECT_TRUE(ensure(folder + "/x").ok);
}

TEST_F(GrantsTest, AVersionOneFileBecomesVersionTwoAtTheNextGrant) {
  const std::string base = make_folder("t");
  const std::string first = make_folder("t/a");
  const std::string third = make_folder("t/c");
  const std::string chosen = make_folder("t/b");
  // Version 1 lists bare paths without identity. They are given out of order, c before a, so that
  // the sorting of the rewritten file shows.
  write_file(grants_file(), R"({"schemaVersion":1,"directories":[")" + third + R"(",")" + first + R"("]})");

  EXPECT_EQ(ensure(first + "/x").value, error_record("DIRECTORY_NOT_ALLOWED", kNotYetGranted))
      << "folders without identity are never restored";
  ASSERT_TRUE(choose(chosen).ok);
  // The new folder b lands between the old ones instead of at the end. The old entries are kept
  // with a null identity, which leaves them listed but not usable until they are chosen again.
  EXPECT_EQ(read_file(grants_file()), v2_document({v2_entry(first, "null"), v2_entry(chosen, identity_json_of(chosen)),
                                                   v2_entry(third, "null")}));
}

TEST_F(GrantsTest, PathsAreSortedComponentWise) {
  const std::string spaced = make_folder("t/a b");
  const std::string nested = make_folder("t/a/b");
  // Chosen in the reverse of the expected order, so appending would fail. Plain text order would
  // fail too: in "t/a b" and "t/a/b" the first difference is a blank (0x20) against a slash
  // (0x2F), which puts "a b" first. By components "a" is compared with "a b", and the shorter one
  // comes first.
  ASSERT_TRUE(choose(spaced).ok);
  ASSERT_TRUE(choose(nested).ok);
  EXPECT_EQ(read_file(grants_file()), v2_document({v2_entry(nested, identity_json_of(nested)),
                                                   v2_entry(spaced, identity_json_of(spaced))}));
  EXPECT_TRUE(ensure(spaced + "/x").ok);
  EXPECT_TRUE(ensure(nested + "/x").ok);
}

TEST_F(GrantsTest, AFolderInsideTheApplicationDataFolderIsRefused) {
  const std::string inside = (stdfs::canonical(data_folder()) / "receipt-work").string();
  // The message differs from the one for a folder that is not granted yet, since choosing this
  // folder again would not help. The data folder itself, tried below, is refused like a folder
  // inside it.
  EXPECT_EQ(choose(inside).value, error_record("DIRECTORY_NOT_ALLOWED", kNotStorageFolder));
  EXPECT_FALSE(stdfs::exists(grants_file()));
  const std::string data = stdfs::canonical(data_folder()).string();
  EXPECT_EQ(choose(data).value, error_record("DIRECTORY_NOT_ALLOWED", kNotStorageFolder));
  EXPECT_FALSE(stdfs::exists(grants_file()));
}

TEST_F(GrantsTest, ACancelledPickerAnswersNullAndChangesNothing) {
  const std::string folder = make_folder("photos");
  ASSERT_TRUE(choose(folder).ok);
  const std::string granted = read_file(grants_file());
  Answer cancelled = choose(std::nullopt);
  ASSERT_TRUE(cancelled.ok) << cancelled.value.dump();
  EXPECT_EQ(cancelled.value, Json(nullptr));
  EXPECT_EQ(read_file(grants_file()), granted);
  // Asked of the memory directly, because an ensure would read the file again and could hide that
  // the cancelled call had dropped the folder.
  EXPECT_TRUE(test_app().app().states().fs_core->is_allowed(folder)) << "the picker directories stay as they were";
}

TEST_F(GrantsTest, AChosenPathThatIsNotAbsoluteIsRefusedBeforeAnyLock) {
  // A path from the picker goes through the same text rules as one sent to ensure_directory, with
  // the same messages, before anything is written.
  EXPECT_EQ(choose("photos").value, error_record("INVALID_ARGUMENT", "路徑必須是絕對路徑"));
  EXPECT_EQ(choose("/a/../b").value, error_record("INVALID_ARGUMENT", "路徑不得包含 .."));
  EXPECT_FALSE(stdfs::exists(grants_file()));
}

TEST_F(GrantsTest, AFolderWhosePathIsNotUnicodeCannotBeGranted) {
  const std::string folder = make_folder("bad-\xff-name");
  // JSON text cannot carry the byte FF, and a replacement character would record a different path.
  // The grant is therefore refused, unlike the default folder query, which only displays its path.
  EXPECT_EQ(choose(folder).value, error_record("DIRECTORY_GRANTS_UNAVAILABLE", kGrantsUnavailable));
  EXPECT_FALSE(stdfs::exists(grants_file()));
}

TEST_F(GrantsTest, DamagedGrantsFilesAreRefusedAndLeftUntouched) {
  const std::string folder = make_folder("photos");
  const std::string other = make_folder("other");
  const std::string id = identity_json_of(folder);
  // Blanks after a JSON document are allowed, so the padded file is well formed and its size alone
  // is the reason for the refusal.
  const std::string padding(kGrantFileLimit, ' ');
  struct Case {
    std::string name;
    std::string bytes;
  };
  // One bad detail spoils the whole file, even beside a good entry. Unknown and repeated keys
  // count as damage, and so does 2.0, though it equals 2 as a number. "Same path twice" differs
  // only by a trailing slash, so paths are compared by components. The extra identity key is made
  // by cutting the closing brace off a good identity and adding ,"x":1} to it.
  const std::vector<Case> cases = {
      {"not JSON", "{"},
      {"empty", ""},
      {"schema 3", R"({"schemaVersion":3,"directories":[]})"},
      {"schema 2.0", R"({"schemaVersion":2.0,"directories":[]})"},
      {"schema as text", R"({"schemaVersion":"2","directories":[]})"},
      {"schema missing", R"({"directories":[]})"},
      {"extra document key", R"({"schemaVersion":2,"directories":[],"x":1})"},
      {"extra entry key", v2_document({R"({"path":")" + folder + R"(","identity":null,"x":1})"})},
      {"extra identity key", v2_document({v2_entry(folder, id.substr(0, id.size() - 1) + R"(,"x":1})")})},
      {"repeated key", R"({"schemaVersion":2,"schemaVersion":2,"directories":[]})"},
      {"same path twice", v2_document({v2_entry(folder, id), v2_entry(folder + "/", id)})},
      {"createdNanos with a leading zero", v2_document({v2_entry(folder, R"({"device":1,"fileId":2,"createdNanos":"01"})")})},
      {"createdNanos out of range",
       v2_document({v2_entry(folder, R"({"device":1,"fileId":2,"createdNanos":"170141183460469231731687303715884105728"})")})},
      {"relative path", v2_document({v2_entry("photos", "null")})},
      {"larger than 1 MiB", v2_document({v2_entry(folder, id)}) + padding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Works in each round only because the previous one removed its damaged file; with that file
    // in place this choice would be refused as well.
    ASSERT_TRUE(choose(folder).ok) << "a good file first, so that the refusal must take the grant away";
    write_file(grants_file(), c.bytes);
    EXPECT_EQ(ensure(folder + "/x").value, error_record("DIRECTORY_GRANTS_UNAVAILABLE", kGrantsUnavailable));
    EXPECT_FALSE(test_app().app().states().fs_core->is_allowed(folder)) << "a failed restore leaves no picker folder";
    EXPECT_EQ(choose(other).value, error_record("DIRECTORY_GRANTS_UNAVAILABLE", kGrantsUnavailable));
    // Covers both commands above: neither the failed restore nor the refused choice may replace a
    // file that could not be understood.
    EXPECT_EQ(read_file(grants_file()), c.bytes);
    EXPECT_FALSE(stdfs::exists(folder + "/x"));
    // Clears the way for the next row, whose first step needs a profile without a grants file.
    stdfs::remove(grants_file());
  }
}

TEST_F(GrantsTest, AGrantsFileThatIsNoRegularFileIsRefused) {
  const std::string folder = make_folder("photos");
  stdfs::create_directory(grants_file());
  EXPECT_EQ(ensure(folder).value, error_record("DIRECTORY_GRANTS_UNAVAILABLE", kGrantsUnavailable));
  EXPECT_EQ(choose(folder).value, error_record("DIRECTORY_GRANTS_UNAVAILABLE", kGrantsUnavailable));
  EXPECT_TRUE(stdfs::is_directory(grants_file()));
  // The name must be free again before the symlink can be created there.
  stdfs::remove(grants_file());

  // The target holds a valid empty document, so the refusal must be caused by the link and not by
  // what it leads to.
  write_file(root() / "elsewhere.json", v2_document({}));
  stdfs::create_symlink(root() / "elsewhere.json", grants_file());
  EXPECT_EQ(choose(folder).value, error_record("DIRECTORY_GRANTS_UNAVAILABLE", kGrantsUnavailable));
  EXPECT_TRUE(stdfs::is_symlink(grants_file()));
  stdfs::remove(grants_file());

  EXPECT_TRUE(choose(folder).ok) << "the refusals leave nothing behind that blocks a later grant";
}

TEST_F(GrantsTest, AFileOfExactlyTheLimitIsRead) {
  const std::string folder = make_folder("photos");
  std::string bytes = v2_document({v2_entry(folder, identity_json_of(folder))});
  // Fills the file with blanks up to exactly kGrantFileLimit bytes. Together with the oversized
  // case above this pins the limit as inclusive.
  bytes.append(kGrantFileLimit - bytes.size(), ' ');
  write_file(grants_file(), bytes);
  Answer made = ensure(folder + "/x");
  EXPECT_TRUE(made.ok) << made.value.dump();
}

TEST_F(GrantsTest, AGrantThatWouldExceedTheLimitWritesNothing) {
  // Version 1 paths grow by their null identity when the document becomes version 2.
  std::string paths;
  // Four such names make each path about 970 bytes long, so roughly a thousand entries come close
  // to the limit.
  const std::string long_name(240, 'x');
  // The count is tuned to the limit of 1 MiB (1048576 bytes). As version 1 the document has
  // 1031365 bytes and fits. Version 2 adds 25 bytes to each entry for {"path": and
  // ,"identity":null}, so 1060 entries grow by 26500 bytes to 1057865, too many even before the
  // new folder is added.
  for (int i = 0; i < 1060; ++i) {
    paths += (paths.empty() ? "\"" : ",\"") + ("/g/" + std::to_string(i) + "/" + long_name + "/" + long_name + "/" +
                                               long_name + "/" + long_name) + "\"";
  }
  const std::string bytes = R"({"schemaVersion":1,"directories":[)" + paths + "]}";
  // Without this the test could pass for the wrong reason: a file already over the limit is
  // refused on reading with the same error.
  ASSERT_LT(bytes.size(), kGrantFileLimit);
  write_file(grants_file(), bytes);
  EXPECT_EQ(choose(make_folder("photos")).value, error_record("DIRECTORY_GRANTS_UNAVAILABLE", kGrantsUnavailable));
  EXPECT_EQ(read_file(grants_file()), bytes);
}

TEST_F(GrantsTest, AGrantFromAnEarlierRunIsRestoredAtTheFirstEnsure) {
  const std::string folder = make_folder("photos");
  write_file(grants_file(), v2_document({v2_entry(folder, identity_json_of(folder))}));
  // Also shows that is_allowed does not trigger a restore itself; the file is in place and valid,
  // yet the folder becomes usable only through the ensure below.
  EXPECT_FALSE(test_app().app().states().fs_core->is_allowed(folder)) << "setup restores nothing";
  Answer made = ensure(folder + "/x");
  ASSERT_TRUE(made.ok) << made.value.dump();
  EXPECT_TRUE(stdfs::is_directory(folder + "/x"));
}

// One stale grant (a folder replaced by a file, a folder gone, a moved folder) is skipped;
// the other grants, the default folders and new grants keep working.
TEST_F(GrantsTest, StaleGrantsAreSkippedAndBlockNothing) {
  const std::string turned_file = make_folder("turned-file");
  const std::string gone = make_folder("gone");
  const std::string moved = make_folder("moved");
  const std::string kept = make_folder("kept");
  for (const auto& f : {turned_file, gone, moved, kept}) ASSERT_TRUE(choose(f).ok) << f;
  stdfs::remove(turned_file);
  write_file(turned_file, "not a folder");
  stdfs::remove(gone);
  // The folder with the granted identity still exists, only elsewhere. A grant belongs to path and
  // identity together and does not follow the move.
  stdfs::rename(moved, root() / "moved-away");
  // Read after the changes on disk and before the next command, so the later comparison shows
  // whether the restore rewrote the file while skipping entries.
  const std::string listed = read_file(grants_file());

  Answer in_kept = ensure(kept + "/x");
  EXPECT_TRUE(in_kept.ok) << in_kept.value.dump();
  Answer in_default = ensure((stdfs::canonical(pictures() / "TallMarsh") / "x").string());
  EXPECT_TRUE(in_default.ok) << in_default.value.dump();
  EXPECT_EQ(ensure(turned_file + "/x").value, error_record("DIRECTORY_NOT_ALLOWED", kNotYetGranted));
  EXPECT_EQ(read_file(grants_file()), listed);

  const std::string fresh = make_folder("fresh");
  Answer granted = choose(fresh);
  ASSERT_TRUE(granted.ok) << granted.value.dump();
  const std::string after = read_file(grants_file());
  for (const auto& f : {turned_file, gone, moved, kept, fresh}) {
    // The quotes make the search match a whole path and not a longer one that begins with it.
    EXPECT_NE(after.find("\"" + f + "\""), std::string::npos) << "a grant is never removed: " << f;
  }
}

TEST_F(GrantsTest, AGrantInsideAProtectedFolderStopsTheWholeRestore) {
  const std::string kept = make_folder("kept");
  const std::string inside = (stdfs::canonical(data_folder()) / "receipt-work").string();
  // Both identities are real, so the location of the first folder is the only thing wrong. Such an
  // entry is not skipped like a stale one.
  write_file(grants_file(), v2_document({v2_entry(inside, identity_json_of(inside)), v2_entry(kept, identity_json_of(kept))}));
  const std::string bytes = read_file(grants_file());
  // The path asked for lies in the good folder; the error speaks of the protected entry because
  // the restore fails before that path is judged.
  EXPECT_EQ(ensure(kept + "/x").value, error_record("DIRECTORY_NOT_ALLOWED", kNotStorageFolder));
  EXPECT_FALSE(test_app().app().states().fs_core->is_allowed(kept)) << "the other grants are not installed either";
  EXPECT_EQ(choose(make_folder("fresh")).value, error_record("DIRECTORY_NOT_ALLOWED", kNotStorageFolder))
      << "a grant prunes the whole new list";
  EXPECT_EQ(read_file(grants_file()), bytes);
}

// Every folder the grants and ensure_directory accept is a source of the provenance register.
TEST_F(GrantsTest, AcceptedFoldersAreRecordedAsProvenanceSources) {
  const stdfs::path register_file = data_folder() / "snapshot-provenance.json";
  const std::string default_folder = stdfs::canonical(pictures() / "TallMarsh").string();
  const std::string granted = make_folder("photos");
  // Grant and ensure each add their folder to the register, while the default folder is expected
  // there without any command naming it.
  ASSERT_TRUE(choose(granted).ok);
  ASSERT_TRUE(ensure(granted + "/2024").ok);

  Json document = kestrova::testing::register_json(register_file);
  std::map<std::string, std::string> identities;
  for (const Json& source : document.at("sources")) {
    identities[source.at("path").get<std::string>()] = source.at("identity").dump();
  }
  for (const auto& folder : {default_folder, granted, granted + "/2024"}) {
    // Must come before the lookup below, because operator[] would insert an empty identity for a
    // missing folder.
    ASSERT_TRUE(identities.contains(folder)) << folder << " in " << document.dump();
    EXPECT_EQ(identities[folder], identity_json_of(folder)) << folder;
  }
}

// The grant does not depend on the register: a damaged one keeps no folder from the user, and
// what needs it (ensure_directory records its folder) says that the register is the cause.
TEST_F(GrantsTest, ARegisterThatCannotBeReadStopsNoGrantAndTheEnsureNamesIt) {
  const stdfs::path register_file = data_folder() / "snapshot-provenance.json";
  const std::string granted = make_folder("photos");
  // Written before the first command, so both the grant and the ensure meet the damaged register.
  write_file(register_file, "damaged");
  const Json register_error = error_record("STORAGE_UNAVAILABLE", "影像來源登記無法安全讀取或保存，原始資料已保留");
  EXPECT_EQ(choose(granted).value, Json(granted));
  EXPECT_TRUE(stdfs::exists(grants_file()));
  // is_allowed judges by location: the photo does not exist, but it would lie in the granted
  // folder.
  EXPECT_TRUE(test_app().app().states().fs_core->is_allowed(granted + "/x.jpg"));
  // The default folder needs no grant, so neither a missing grant nor the grants file can be the
  // cause of this error.
  EXPECT_EQ(ensure((stdfs::canonical(pictures() / "TallMarsh") / "x").string()).value, register_error);
  EXPECT_EQ(read_file(register_file), "damaged");
}

}  // namespace
}  // namespace kestrova::grants_testing
