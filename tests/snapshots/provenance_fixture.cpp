/*
 * Builds a provenance register in a temporary folder and gives the snapshot tests short calls to
 * drive it. SetUp makes the receipt writes first, since each register operation borrows its lock
 * scope from them, then one register object that the operations share. A test that replaces
 * `provenance` therefore sends later calls through the new object. The file helpers at the end go
 * straight to the register's files without the lock.
 */
#include "provenance_fixture.h"

#include <sys/stat.h>

#include <filesystem>

#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "support/provenance_files.h"

namespace kestrova::snapshots::testing {

using receipts::WriteLockScope;

void ProvenanceTest::SetUp() {
  // Folder paths are built from this base, so making it canonical here keeps them canonical even
  // when the temporary directory is reached through a link.
  base = *fs::canonical_path(tmp.path().string());
  auto writes = receipts::ReceiptWrites::create(*fs_, base + "/data/native-locks/capture");
  ASSERT_TRUE(writes) << writes.error().message;
  writes_ = std::move(*writes);
  register_path = base + "/data/snapshot-provenance.json";
  provenance = SnapshotProvenance::create(*fs_, register_path);
}

// Existing directories are accepted, so asking twice for one name gives the same path and takes
// the identity of the same directory.
Folder ProvenanceTest::folder(const std::string& name) {
  std::string path = base + "/photos/" + name;
  std::filesystem::create_directories(path);
  auto handle = fs::open_directory_nofollow(path);
  EXPECT_TRUE(handle);
  auto identity = fs::file_identity(handle->get());
  EXPECT_TRUE(identity);
  return Folder{path, identity.value_or(fs::DirectoryIdentity{})};
}

Result<std::optional<SnapshotProvenanceDocument>> ProvenanceTest::load() {
  return locked([&](const WriteLockScope& scope) { return provenance->load(scope); });
}

Result<std::uint64_t> ProvenanceTest::register_source(const Folder& source) {
  return locked([&](const WriteLockScope& scope) { return provenance->register_source(scope, source.path, source.identity); });
}

Status ProvenanceTest::reserve(const Folder& source, const std::string& name, const receipts::WorkToken& token,
                               const std::string& sidecar, const SnapshotAbsence& absent) {
  return locked([&](const WriteLockScope& scope) {
    return provenance->reserve_snapshot(scope, source.path, source.identity, name, token, sidecar, absent);
  });
}

Status ProvenanceTest::retire(const std::string& name, const SnapshotAbsence& absent) {
  return locked([&](const WriteLockScope& scope) { return provenance->retire_snapshot(scope, name, absent); });
}

Status ProvenanceTest::bind(const std::string& name, const FileIdentity& identity) {
  return locked([&](const WriteLockScope& scope) { return provenance->bind_identity(scope, name, identity); });
}

Result<std::vector<std::string>> ProvenanceTest::record(const Folder& source, const std::vector<std::string>& names,
                                                        bool mark_opaque) {
  return locked([&](const WriteLockScope& scope) {
    return provenance->record_sidecar_write(scope, source.path, source.identity, names, mark_opaque);
  });
}

Status ProvenanceTest::publish(const std::vector<std::string>& names) {
  return locked([&](const WriteLockScope& scope) { return provenance->mark_published(scope, names); });
}

std::string ProvenanceTest::text() const { return kestrova::testing::read_file(register_path); }

Json ProvenanceTest::on_disk() const { return kestrova::testing::register_json(register_path); }

std::uint64_t ProvenanceTest::write_mark() const {
  struct stat st {};
  if (::stat(register_path.c_str(), &st) != 0) return 0;
  std::error_code absent;
  // The error_code form does not throw: a base without a journal counts as journal length 0.
  const std::uintmax_t journal = std::filesystem::file_size(
      std::filesystem::path(register_path).parent_path() / std::string(kJournalFileName), absent);
  // The inode sits above the low 24 bits, so a journal shorter than 16 MiB cannot disturb it:
  // inode 5 with a 100-byte journal gives 5 * 16777216 + 100 = 83886180.
  return (static_cast<std::uint64_t>(st.st_ino) << 24) ^ (absent ? 0 : journal);
}

void ProvenanceTest::write_register(const std::string& bytes) const {
  kestrova::testing::write_file(register_path, bytes);
}

}  // namespace kestrova::snapshots::testing
