// The final-path reader that the protected-folder checks use: it must give what a fresh
// /proc/self/fd lookup gives, also through a link held on a descriptor, and a forked child
// must read its own descriptors, never the parent's through a handle inherited from it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fs/fs_test_helpers.h"
#include "fs/metadata.h"
#include "fs/unique_fd.h"
#include "support/temp_dir.h"

namespace kestrova::fs {
namespace {

namespace stdfs = std::filesystem;
using kestrova::testing::TempDir;

UniqueFd open_folder(const stdfs::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(FinalPathReader, ReadsWhatAFreshLookupReads) {
  TempDir tmp;
  stdfs::create_directories(tmp / "a" / "b");
  UniqueFd folder = open_folder(tmp / "a" / "b");
  ASSERT_TRUE(folder);
  FinalPathReader reader;
  reader.refresh();
  auto read = reader.read(folder.get());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *final_path_of(folder.get()));
  EXPECT_EQ(*read, *canonical_path((tmp / "a" / "b").string()));
  // A folder renamed while held reads under its new name.
  stdfs::rename(tmp / "a" / "b", tmp / "a" / "c");
  EXPECT_EQ(*reader.read(folder.get()), *canonical_path((tmp / "a" / "c").string()));
  EXPECT_FALSE(reader.read(-1));
}

TEST(FinalPathReader, AHeldLinkReadsWhatReadsReads) {
  TempDir tmp;
  stdfs::create_directories(tmp / "a" / "b");
  UniqueFd folder = open_folder(tmp / "a" / "b");
  ASSERT_TRUE(folder);
  FinalPathReader reader;
  reader.refresh();
  const FinalPathReader::HeldLink held = reader.hold(folder.get());
  const std::string before = *canonical_path((tmp / "a" / "b").string());
  EXPECT_EQ(reader.held_reads(held, before), std::optional<bool>(true));
  EXPECT_EQ(reader.held_reads(held, before + "x"), std::optional<bool>(false));
  // The link follows the descriptor, not a name: a rename shows at once.
  stdfs::rename(tmp / "a" / "b", tmp / "a" / "c");
  const std::string after = *canonical_path((tmp / "a" / "c").string());
  EXPECT_EQ(reader.held_reads(held, after), std::optional<bool>(true));
  EXPECT_EQ(reader.held_reads(held, after), std::optional<bool>(reader.reads(folder.get(), after)));
  EXPECT_EQ(reader.held_reads(FinalPathReader::HeldLink{}, after), std::nullopt);
}

TEST(FinalPathReader, ForkedChildReadsItsOwnDescriptors) {
  TempDir tmp;
  stdfs::create_directories(tmp / "parent");
  stdfs::create_directories(tmp / "child");
  const std::string child_path = *canonical_path((tmp / "child").string());
  UniqueFd shared = open_folder(tmp / "parent");
  ASSERT_TRUE(shared);
  FinalPathReader reader;
  reader.refresh();  // held by the parent from here on
  ASSERT_TRUE(reader.read(shared.get()));
  const FinalPathReader::HeldLink held = reader.hold(shared.get());
  ASSERT_EQ(reader.held_reads(held, *canonical_path((tmp / "parent").string())), std::optional<bool>(true));

  auto outcome = testing::run_in_child([&]() -> int {
    // The same descriptor number names another folder in the child only.
    UniqueFd other = open_folder(tmp / "child");
    if (!other || ::dup2(other.get(), shared.get()) < 0) return 2;
    reader.refresh();
    auto read = reader.read(shared.get());
    // A link taken by the parent leads to the parent's descriptor: it must not serve here.
    if (reader.held_reads(held, child_path) || reader.held_reads(held, *canonical_path((tmp / "parent").string()))) {
      return 3;
    }
    return read && *read == child_path && reader.reads(shared.get(), child_path) ? 0 : 1;
  });
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.code, 0);
}

}  // namespace
}  // namespace kestrova::fs
