#pragma once
// An application in a private profile whose save folder was chosen through the picker (so it
// is granted and registered as a provenance source), with the photo and snapshot commands
// called through the real command path.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace kestrova::photos_testing {

namespace stdfs = std::filesystem;

// The bytes as the framework's array of numbers, and as the tagged byte value.
Json byte_array(const std::string& bytes);
Json byte_value(const std::string& bytes);
// Bytes 0..255 repeated up to `size`.
std::string sample_bytes(std::size_t size);

Json error_record(std::string_view code, std::string_view message);

class PhotoCommandTest : public ::testing::Test {
 protected:
  PhotoCommandTest();

  kestrova::testing::TestApp& app() { return app_; }
  stdfs::path profile() const { return app_.profile().root().path(); }
  stdfs::path data_folder() const { return profile() / "data" / "com.tallmarsh.app"; }
  stdfs::path register_file() const { return data_folder() / "snapshot-provenance.json"; }
  std::string store_root() const;
  // A path inside the chosen save folder.
  std::string at(const std::string& relative) const { return folder_ + "/" + relative; }
  const std::string& folder() const { return folder_; }
  // A folder outside every allowed folder.
  std::string outside(const std::string& relative) const { return (outside_.path() / relative).string(); }

  Answer save(const std::string& path, const Json& bytes, bool overwrite,
              const std::optional<std::string>& write_id = std::nullopt);
  Answer snapshot(const std::string& source, const Json& token, const std::optional<std::string>& write_id = std::nullopt);
  Answer release(const std::string& snapshot_path, const std::optional<std::string>& write_id = std::nullopt);
  std::string begin_write();
  void end_write(const std::string& write_id);
  // Saves a photo and gives its path; fails the test when the save fails.
  std::string saved_photo(const std::string& relative, const std::string& bytes = "photo-bytes");
  // Creates a snapshot of a saved photo and gives its path.
  std::string snapshot_of(const std::string& source, const std::string& receipt_id, std::uint64_t revision);

  // The register on disk, as a tree; null when there is no file.
  Json register_tree() const;
  // The entries of the processing-image folder.
  std::vector<std::string> store_entries() const;

 private:
  kestrova::testing::TestApp app_;
  kestrova::testing::TempDir photos_;
  kestrova::testing::TempDir outside_;
  std::string folder_;
};

Json token(const std::string& receipt_id, std::uint64_t revision);

}  // namespace kestrova::photos_testing
