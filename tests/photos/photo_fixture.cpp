/*
 * Runs the photo commands against a test application and gives the tests short helpers for their
 * arguments and results. The constructor grants the photo folder through the same
 * choose_save_directory command a user's choice takes, so that folder is allowed before a test
 * body begins. The command helpers return the whole answer, so refusals can be checked;
 * saved_photo, snapshot_of and begin_write instead expect success and return just a path or id.
 * The register and store readers look at what is on disk, apart from the command answers.
 */
#include "photos/photo_fixture.h"

#include <algorithm>

#include "fs/metadata.h"
#include "support/provenance_files.h"

namespace kestrova::photos_testing {

Json byte_array(const std::string& bytes) {
  Json out = Json::array();
  // The loop variable is unsigned so that a byte such as 0xFF becomes 255; through a signed char
  // it would turn into 4294967295.
  for (unsigned char b : bytes) out.push_back(static_cast<unsigned>(b));
  return out;
}

Json byte_value(const std::string& bytes) { return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); }

std::string sample_bytes(std::size_t size) {
  std::string out(size, '\0');
  // 251 shares no factor with the usual block sizes, so a block copied to the wrong place shows:
  // the byte at offset 4096 is 80, not 0 as at the start.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

Json error_record(std::string_view code, std::string_view message) {
  return Json{{"code", std::string(code)}, {"message", std::string(message)}};
}

Json token(const std::string& receipt_id, std::uint64_t revision) {
  return Json{{"receiptId", receipt_id}, {"contentRevision", revision}};
}

PhotoCommandTest::PhotoCommandTest() {
  folder_ = *fs::canonical_path(photos_.path().string());
  std::string chosen = folder_;
  // The chooser keeps its own copy of the path, so it does not depend on this constructor's local
  // variable.
  app_.app().set_folder_chooser([chosen] { return std::optional<std::string>(chosen); });
  Answer granted = app_.call("choose_save_directory", {{"diagnosticOperationId", "choose"}});
  // gtest's ASSERT macros return from the function and cannot be used in a constructor, so a
  // refused grant is recorded and the test body still runs.
  EXPECT_TRUE(granted.ok) << granted.value.dump();
}

std::string PhotoCommandTest::store_root() const { return *fs::canonical_path((data_folder() / "receipt-work").string()); }

Answer PhotoCommandTest::save(const std::string& path, const Json& bytes, bool overwrite,
                              const std::optional<std::string>& write_id) {
  Json args = {{"path", path}, {"bytes", bytes}, {"overwrite", overwrite}, {"diagnosticOperationId", "save-test"}};
  // Without a session the member is left out rather than sent as null.
  if (write_id) args["writeId"] = *write_id;
  return app_.call("save_photo", args);
}

Answer PhotoCommandTest::snapshot(const std::string& source, const Json& token, const std::optional<std::string>& write_id) {
  Json args = {{"sourcePath", source}, {"token", token}};
  if (write_id) args["writeId"] = *write_id;
  return app_.call("create_photo_snapshot", args);
}

Answer PhotoCommandTest::release(const std::string& snapshot_path, const std::optional<std::string>& write_id) {
  Json args = {{"snapshotPath", snapshot_path}};
  if (write_id) args["writeId"] = *write_id;
  return app_.call("release_photo_snapshot", args);
}

std::string PhotoCommandTest::begin_write() {
  Answer begun = app_.call("begin_receipt_write");
  EXPECT_TRUE(begun.ok) << begun.value.dump();
  // A refused call gives an empty id: the failure is recorded above, and the conversion of a
  // non-string answer, which would throw, is avoided.
  return begun.value.is_string() ? begun.value.get<std::string>() : std::string();
}

void PhotoCommandTest::end_write(const std::string& write_id) {
  Answer ended = app_.call("end_receipt_write", {{"writeId", write_id}});
  EXPECT_TRUE(ended.ok) << ended.value.dump();
}

std::string PhotoCommandTest::saved_photo(const std::string& relative, const std::string& bytes) {
  Answer saved = save(at(relative), byte_array(bytes), false);
  EXPECT_TRUE(saved.ok) << saved.value.dump();
  return at(relative);
}

std::string PhotoCommandTest::snapshot_of(const std::string& source, const std::string& receipt_id,
                                          std::uint64_t revision) {
  Answer made = snapshot(source, token(receipt_id, revision));
  EXPECT_TRUE(made.ok) << made.value.dump();
  return made.value.is_string() ? made.value.get<std::string>() : std::string();
}

Json PhotoCommandTest::register_tree() const {
  return kestrova::testing::register_json(register_file());
}

std::vector<std::string> PhotoCommandTest::store_entries() const {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(store_root())) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kestrova::photos_testing
