#pragma once
// A provenance register over a private application folder, with the capture lock of the
// receipt writes that every register operation runs under.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fs/fs_core.h"
#include "receipts/write_sessions.h"
#include "snapshots/snapshot_provenance.h"
#include "support/temp_dir.h"

namespace kestrova::snapshots::testing {

inline const CommandError kRegisterError("STORAGE_UNAVAILABLE", "影像來源登記無法安全讀取或保存，原始資料已保留");
inline const CommandError kLockError("STORAGE_UNAVAILABLE", "原生資料鎖無法安全使用，請稍後重試");

struct Folder {
  std::string path;  // canonical
  fs::DirectoryIdentity identity;
};

class ProvenanceTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Creates base/photos/<name> (when missing) and takes its identity.
  Folder folder(const std::string& name);
  // Runs `op(scope)` under a one-shot capture lock.
  template <class Op>
  auto locked(Op&& op) {
    return writes_->with_write_lock(std::nullopt, std::forward<Op>(op));
  }

  Result<std::optional<SnapshotProvenanceDocument>> load();
  Result<std::uint64_t> register_source(const Folder& source);
  Status reserve(const Folder& source, const std::string& name, const receipts::WorkToken& token,
                 const std::string& sidecar, const SnapshotAbsence& absent = {});
  Status retire(const std::string& name, const SnapshotAbsence& absent);
  Status bind(const std::string& name, const FileIdentity& identity);
  Result<std::vector<std::string>> record(const Folder& source, const std::vector<std::string>& names,
                                          bool mark_opaque);
  Status publish(const std::vector<std::string>& names);

  // The register file: its text, the loaded document as a tree, and a mark that changes with every write (the base's
  // inode and the journal's length).
  std::string text() const;
  Json on_disk() const;
  std::uint64_t write_mark() const;
  void write_register(const std::string& bytes) const;

  kestrova::testing::TempDir tmp;
  std::string base;
  std::string register_path;
  std::shared_ptr<fs::FsCore> fs_ = fs::FsCore::create();
  std::unique_ptr<receipts::ReceiptWrites> writes_;
  std::shared_ptr<SnapshotProvenance> provenance;
};

}  // namespace kestrova::snapshots::testing
