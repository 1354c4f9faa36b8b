#pragma once
// A processing-image store in a private temporary folder, and the child-process helper of
// the lock tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "snapshots/photo_snapshots.h"
#include "support/temp_dir.h"

namespace kestrova::snapshots::testing {

inline const std::string kHex = "0123456789abcdef0123456789abcdef";

// "snapshot-<id>-<revision>-<hex>.jpg"
std::string snapshot_name(const std::string& receipt_id, std::uint64_t revision, const std::string& hex = kHex);

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Writes a file directly in the root and answers its path.
  std::string put(const std::string& name, const std::string& bytes = "image");
  std::string at(const std::string& name) const { return store->root() + "/" + name; }

  kestrova::testing::TempDir tmp;
  std::string base;  // canonical path of tmp
  std::shared_ptr<PhotoSnapshots> store;
};

// Runs `body` in a forked child and answers its exit code (-1 when it did not exit).
int run_in_child(const std::function<int()>& body);

}  // namespace kestrova::snapshots::testing
