// The write provenance hook: the target folder's check, the source it registers, and the
// snapshots that sidecar content moves to "possible" before the write.

#include <gtest/gtest.h>

#include <filesystem>

#include "fs/handle_open.h"
#include "snapshots/audit_samples.h"
#include "snapshots/provenance_fixture.h"
#include "snapshots/write_provenance.h"

namespace kestrova::snapshots {
namespace {

namespace stdfs = std::filesystem;
using receipts::WorkToken;
using receipts::WriteLockScope;
using testing::sidecar_naming;

// Expected when the held directory handle and the target's parent path no longer name the same
// folder.
const CommandError kWriteIncomplete("STORAGE_UNAVAILABLE", "原生收據寫入操作未能完成，請重新讀取後再繼續");

// The hook gets both a path and an open directory handle, so a test can make the two disagree by
// changing what lies at the path.
class WriteProvenanceHook : public testing::ProvenanceTest {
 protected:
  // WhichTargetsAreExaminedAndWhenAFolderTurnsOpaque also calls this by hand, so it replaces the
  // members it sets and does not count on their being empty.
  void SetUp() override {
    ProvenanceTest::SetUp();
    auto created = PhotoSnapshots::create(base + "/data/receipt-work");
    ASSERT_TRUE(created) << created.error().message;
    store_ = std::move(*created);
    target_ = folder("receipts");
    ASSERT_TRUE(fs_->register_allowed_directory(base + "/photos", {}));
    // The handle stays with this directory even if its path is later renamed, which
    // HeldFolderMustStillBeTheTargetsParent relies on.
    held_ = std::move(*fs::open_directory_nofollow(target_.path));
  }

  std::string snapshot(const std::string& id, std::uint64_t revision, char hex = 'a') const {
    return testing::snapshot_path(store_->root(), id, revision, hex);
  }
  // A text without a slash comes back whole, because npos + 1 wraps to 0.
  static std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

  // Runs the registration inside the write lock scope that locked() hands out, and returns the
  // snapshot names that the hook found in the register.
  Result<std::vector<std::string>> hook(const std::string& target_name, const std::string& content) {
    return locked([&](const WriteLockScope& scope) {
      return register_sidecar_references(*fs_, *store_, *provenance, scope, held_.get(),
                                         target_.path + "/" + target_name, content);
    });
  }
  // The publication text of every snapshot in the register, in register order.
  std::vector<std::string> publications() const {
    std::vector<std::string> states;
    // Held in a named variable because the loop below walks a reference into it.
    const Json document = on_disk();
    for (const auto& s : document["snapshots"]) states.push_back(s["publication"].get<std::string>());
    return states;
  }

  std::shared_ptr<PhotoSnapshots> store_;
  testing::Folder target_;
  fs::UniqueFd held_;
};

TEST_F(WriteProvenanceHook, SidecarContentMovesItsRegisteredSnapshotsToPossible) {
  const std::string own = snapshot("r", 1);
  // Lies in the store root but is not reserved, so its name must be dropped without making the
  // folder opaque.
  const std::string unknown = snapshot("q", 5);
  ASSERT_TRUE(reserve(target_, name_of(own), WorkToken{"r", 1}, target_.path + "/a.jpg.json"));
  // The content does not name this snapshot, so it has to stay "neverAttempted".
  ASSERT_TRUE(reserve(target_, name_of(snapshot("s", 1)), WorkToken{"s", 1}, target_.path + "/s.jpg.json"));

  auto names = hook("a.jpg.json", sidecar_naming(own, {unknown}));
  ASSERT_TRUE(names) << names.error().message;
  EXPECT_EQ(*names, std::vector<std::string>{name_of(own)}) << "names the register does not hold are dropped";
  EXPECT_EQ(publications(), (std::vector<std::string>{"possible", "neverAttempted"}));
  Json source = on_disk()["sources"][0];
  EXPECT_EQ(source["path"], target_.path);
  EXPECT_EQ(source["opaque"], false);
}

TEST_F(WriteProvenanceHook, WhichTargetsAreExaminedAndWhenAFolderTurnsOpaque) {
  const std::string own = snapshot("r", 1);
  struct Case {
    std::string target;
    std::string content;
    // True when the content is read for names, so the reserved snapshot is returned and becomes
    // "possible".
    bool examined;
    // The flag expected on the target folder's source afterwards.
    bool opaque;
  };
  // The extension counts in any letter case, but ".json" alone has no stem and is left alone like
  // a photo. A known name under another folder still counts, yet turns the source opaque. The
  // padding alone is 1 MiB plus one byte (1,048,576 + 1), so that content is not examined and the
  // folder turns opaque, as it does for JSON that breaks off.
  const std::vector<Case> cases = {
      {"a.jpg.JSON", sidecar_naming(own), true, false},
      {"a.jpg.Json", sidecar_naming(own), true, false},
      {"a.jpg", sidecar_naming(own), false, false},
      {".json", sidecar_naming(own), false, false},
      {"a.jpg.json", sidecar_naming(own, {"/elsewhere/" + name_of(own)}), true, true},
      {"big.json", sidecar_naming(own) + std::string(1'048'577, ' '), false, true},
      {"bad.json", "{\"work\":", false, true},
  };
  for (const auto& c : cases) {
    // Without this, the previous case's reservation and opaque flag would still be in the
    // register.
    stdfs::remove(register_path);
    SetUp();  // a fresh register and target for every case
    ASSERT_TRUE(reserve(target_, name_of(own), WorkToken{"r", 1}, target_.path + "/a.jpg.json"));
    auto names = hook(c.target, c.content);
    ASSERT_TRUE(names) << c.target << ": " << names.error().message;
    // An unexamined target is a success with no names, not an error.
    EXPECT_EQ(names->empty(), !c.examined) << c.target;
    EXPECT_EQ(publications(), std::vector<std::string>{c.examined ? "possible" : "neverAttempted"}) << c.target;
    EXPECT_EQ(on_disk()["sources"][0]["path"], target_.path) << c.target << ": the folder is a source in every case";
    EXPECT_EQ(on_disk()["sources"][0]["opaque"], c.opaque) << c.target;
  }
}

TEST_F(WriteProvenanceHook, HeldFolderMustStillBeTheTargetsParent) {
  auto resolved = resolve_receipt_target_folder(*fs_, held_.get(), target_.path + "/a.jpg.json");
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(resolved->path, target_.path);
  EXPECT_EQ(resolved->identity, target_.identity);

  // The target path is still right here; the handle alone is wrong.
  auto other = fs::open_directory_nofollow(base + "/photos");
  EXPECT_EQ(resolve_receipt_target_folder(*fs_, other->get(), target_.path + "/a.jpg.json").error(), kWriteIncomplete);

  // The path exists again afterwards but names a new directory, while held_ still refers to the
  // renamed one. Checking that the path exists would not notice the swap.
  stdfs::rename(target_.path, target_.path + "-old");
  stdfs::create_directories(target_.path);
  EXPECT_EQ(resolve_receipt_target_folder(*fs_, held_.get(), target_.path + "/a.jpg.json").error(), kWriteIncomplete);
  auto names = hook("a.jpg.json", sidecar_naming(std::nullopt));
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error(), kWriteIncomplete);
  EXPECT_FALSE(stdfs::exists(register_path)) << "nothing is recorded for a folder that was replaced";
}

TEST_F(WriteProvenanceHook, DamagedRegisterStopsTheHook) {
  // Has the version but neither of the two lists. The hook must report the register error and
  // leave these bytes as they are.
  write_register("{\"schemaVersion\":1}");
  auto names = hook("a.jpg.json", sidecar_naming(std::nullopt));
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error(), testing::kRegisterError);
  EXPECT_EQ(text(), "{\"schemaVersion\":1}");
}

TEST_F(WriteProvenanceHook, ContextFormStoresTheNames) {
  const std::string own = snapshot("r", 1);
  ASSERT_TRUE(reserve(target_, name_of(own), WorkToken{"r", 1}, target_.path + "/a.jpg.json"));
  const std::string content = sidecar_naming(own);
  auto stored = locked([&](const WriteLockScope& scope) -> Result<std::vector<std::string>> {
    // The "stale" entry shows that the names in the context are replaced, not added to.
    WriteProvenanceContext context{*fs_, *store_, *provenance, scope, content, {"stale"}};
    if (auto ok = register_write_provenance(context, held_.get(), target_.path + "/a.jpg.json"); !ok) {
      return std::unexpected(ok.error());
    }
    return context.names;
  });
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::vector<std::string>{name_of(own)});
}

}  // namespace
}  // namespace kestrova::snapshots
