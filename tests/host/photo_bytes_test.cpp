#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/call_envelope.h"
#include "core/json.h"
#include "support/line_process.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using testing::LineProcess;
using testing::TempDir;
using testing::profile_env;

Json answer_to(LineProcess& host, const Json& id, std::string_view name, const Json& args) {
  host.send(call_message_text(id, name, args));
  auto line = host.read_line();
  if (!line) return Json(nullptr);
  auto answer = read_call_json(*line);
  return answer ? *answer : Json(nullptr);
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

}  // namespace
}  // namespace kestrova
