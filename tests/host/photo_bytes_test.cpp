#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/call_envelope.h"
#include "core/json.h"
#include "core/json_strict.h"
#include "support/line_process.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using testing::LineProcess;
using testing::TempDir;
using testing::profile_env;

// The next answer line as the page reads it: bytes only as the answer of a byte command.
Json answer_line(LineProcess& host, std::string_view name) {
  auto line = host.read_line();
  if (!line) return Json(nullptr);
  StrictJsonOptions reading{.tagged_bytes_at = [bytes = answers_bytes(name)](std::span<const std::string> keys) {
    return bytes && keys.size() == 1 && keys[0] == "ok";
  }};
  auto answer = parse_json_strict(*line, reading);
  return answer ? *answer : Json(nullptr);
}

Json answer_to(LineProcess& host, const Json& id, std::string_view name, const Json& args) {
  host.send(call_message_text(id, name, args));
  return answer_line(host, name);
}

std::vector<std::uint8_t> photo_of(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 2463534242u;
  for (auto& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(state);
  }
  return bytes;
}

// The bytes travel as tagged base64 in both directions and are decoded while the line is read,
// so a photo costs a few times its size, never a tree element per byte.
TEST(IpcShellPhotoBytes, A20MiBPhotoIsSavedAndReadBackWithPeakMemoryFarBelowTenTimesItsSize) {
  TempDir profile;
  LineProcess host({KESTROVA_IPC_SHELL}, profile_env(profile));
  Json folder = answer_to(host, 1, "get_default_picture_directory", Json::object());
  ASSERT_TRUE(folder["ok"].is_string()) << folder.dump();
  const std::string path = folder["ok"].get<std::string>() + "/large.jpg";
  const long before_kib = host.peak_resident_kib();

  const std::vector<std::uint8_t> photo = photo_of(20u << 20);
  Json saved = answer_to(host, 2, "save_photo", {{"path", path}, {"bytes", Json::binary(photo)}, {"overwrite", false}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_EQ(saved["ok"]["absolutePath"], path);

  Json read = answer_to(host, 3, "read_photo_bytes", {{"path", path}});
  ASSERT_TRUE(read["ok"].is_binary()) << read.dump().substr(0, 200);
  const std::vector<std::uint8_t>& back = read["ok"].get_binary();
  EXPECT_TRUE(back == photo);

  const long peak_kib = host.peak_resident_kib();
  host.close_input();
  EXPECT_EQ(host.wait(), 0);
  ASSERT_GT(peak_kib, 0);
  const double ratio = static_cast<double>(peak_kib) * 1024 / static_cast<double>(photo.size());
  std::printf("host peak resident set: %ld KiB before the photo, %ld KiB after (%.2f x the photo)\n", before_kib,
              peak_kib, ratio);
  EXPECT_LT(ratio, 10.0);
}

// A call's tag becomes bytes only as an argument its command takes as bytes (spaced as any
// JSON writer may space it); anywhere else it is the object it is written as, so the argument
// checks see an object.
TEST(IpcShellPhotoBytes, TheTagIsBytesOnlyWhereTheCommandTakesBytes) {
  TempDir profile;
  LineProcess host({KESTROVA_IPC_SHELL}, profile_env(profile));
  Json folder = answer_to(host, 1, "get_default_picture_directory", Json::object());
  ASSERT_TRUE(folder["ok"].is_string()) << folder.dump();
  const std::string path = Json(folder["ok"].get<std::string>() + "/tag.jpg").dump();

  struct Case {
    const char* name;
    std::string call;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"save_photo", R"({"id":2,"cmd":"save_photo","args":{"path":)" + path +
                         R"(,"bytes":{ "$bytes" :  "AAH/")" "\t" R"(},"overwrite":false}})",
       R"({"id":2,"ok":{"absolutePath":)" + path + R"(,"fileName":"tag.jpg","overwritten":false}})"},
      {"read_photo_bytes", R"({"id":3,"cmd":"read_photo_bytes","args":{"path":)" + path + "}}",
       R"({"id":3,"ok":{"$bytes":"AAH/"}})"},
      {"a text argument", R"({"id":4,"cmd":"read_photo_bytes","args":{"path":{"$bytes":"AAH/"}}})",
       R"({"id":4,"error":"invalid args `path` for command `read_photo_bytes`: invalid type: object, expected a string"})"},
      {"a flag of save_photo", R"({"id":5,"cmd":"save_photo","args":{"path":)" + path +
                                   R"(,"bytes":[1],"overwrite":{"$bytes":"AQ=="}}})",
       R"({"id":5,"error":"invalid args `overwrite` for command `save_photo`: invalid type: object, expected a boolean"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.send(c.call);
    EXPECT_EQ(host.read_line().value_or(""), c.answer);
  }
  host.close_input();
  EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace kestrova
