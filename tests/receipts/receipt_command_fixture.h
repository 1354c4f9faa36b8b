#pragma once
// An application in a private profile with one registered photo folder, and the sidecar
// commands called through the real command path.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "fs/metadata.h"
#include "receipts/sidecar_samples.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace kestrova::receipts::testing {

// A valid sidecar carrying `version`, written with spacing, escapes and a trailing line feed
// that a re-serialisation would lose. `tag` tells texts of one version apart.
inline std::string sidecar_text(std::uint64_t version, std::string_view tag = "a") {
  std::string text = replaced(kMinimalWorkSidecar, R"("metadataVersion":1)",
                              R"("metadataVersion": )" + std::to_string(version));
  return replaced(text, "{", "{ \"batchName\" : \"\\u6aa2" + std::string(tag) + "\",\n  ") + "\n";
}

class ReceiptCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.app().states().fs_core->register_allowed_directory(folder_, no_source_register()));
  }

  static fs::RegisterSource no_source_register() {
    return [](const std::string&, const fs::DirectoryIdentity&) -> Status { return {}; };
  }

  std::string at(const std::string& name) const { return folder_ + "/" + name; }

  Answer read(const std::string& path) { return app_.call("read_receipt_metadata", {{"path", path}}); }
  Answer commit(const std::string& path, const std::string& json, std::optional<std::uint64_t> expected,
                std::optional<std::string> write_id = std::nullopt) {
    Json args = {{"path", path}, {"json", json}, {"diagnosticOperationId", "commit-test"}};
    if (expected) args["expectedVersion"] = *expected;
    if (write_id) args["writeId"] = *write_id;
    return app_.call("commit_receipt_metadata", args);
  }
  Answer remove(const std::string& path) { return app_.call("delete_invalid_receipt", {{"path", path}}); }

  static Json committed() { return Json{{"status", "committed"}}; }
  static Json conflict() { return Json{{"status", "conflict"}}; }
  static Json error(std::string_view code, std::string_view message) {
    return Json{{"code", std::string(code)}, {"message", std::string(message)}};
  }

  kestrova::testing::TestApp app_;
  kestrova::testing::TempDir photos_;
  std::string folder_ = *fs::canonical_path(photos_.path().string());
};

}  // namespace kestrova::receipts::testing
