// Cost of a 4 MiB photo through the headless host (one JSON line each way, bytes as tagged
// base64) against the raw operation on the same bytes in the same run:
//   read_photo_bytes  vs open and read the file whole;
//   save_photo        vs create, write, fsync, rename, fsync folder by hand.
// The host is one long-lived process, as the page keeps it; the time runs from writing the
// call line to having the whole answer line. Prints the ratios of the medians.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/call_envelope.h"
#include "fs/unique_fd.h"
#include "support/bench_reporter.h"
#include "support/bench_support.h"
#include "support/line_process.h"
#include "support/temp_dir.h"

namespace {

using kestrova::Json;
using kestrova::fs::UniqueFd;

using kestrova::testing::as_text;
constexpr std::size_t kPhotoBytes = kestrova::testing::kBenchPhotoBytes;
std::vector<std::uint8_t> photo_bytes() { return kestrova::testing::bench_photo_bytes(); }

// The host of this build, or the one KESTROVA_BENCH_IPC_SHELL names (to set another build's
// host against the same raw operations).
std::string host_program() {
  const char* other = std::getenv("KESTROVA_BENCH_IPC_SHELL");
  return other != nullptr ? other : KESTROVA_IPC_SHELL;
}

// A running host whose default photo folder holds "p.jpg".
struct Host {
  kestrova::testing::TempDir profile;
  kestrova::testing::LineProcess process{{host_program()}, kestrova::testing::profile_env(profile)};
  std::string path;

  bool ready() {
    process.send(kestrova::call_message_text(1, "get_default_picture_directory", Json::object()));
    auto line = process.read_line();
    if (!line) return false;
    auto answer = Json::parse(*line, nullptr, false);
    if (!answer.is_object() || !answer["ok"].is_string()) return false;
    path = answer["ok"].get<std::string>() + "/p.jpg";
    return exchange(save_line(), "{\"id\":2,\"ok\":");
  }

  std::string save_line() const {
    return kestrova::call_message_text(
        2, "save_photo", {{"path", path}, {"bytes", Json::binary(photo_bytes())}, {"overwrite", true}});
  }

  // Sends one call and checks that its answer line opens as expected.
  bool exchange(const std::string& call, std::string_view opening) {
    process.send(call);
    auto line = process.read_line();
    return line && line->starts_with(opening);
  }
};

void BM_RawRead(benchmark::State& state) {
  kestrova::testing::TempDir tmp;
  const auto bytes = photo_bytes();
  kestrova::testing::write_file(tmp / "p.jpg", std::string(as_text(bytes)));
  const std::string path = (tmp / "p.jpg").string();
  for (auto _ : state) {
    if (!kestrova::testing::read_whole_by_hand(path, kPhotoBytes)) return state.SkipWithError("short read");
  }
}

void BM_HostReadPhotoBytes(benchmark::State& state) {
  Host host;
  if (!host.ready()) return state.SkipWithError("the host did not start");
  const std::string call = kestrova::call_message_text(3, "read_photo_bytes", {{"path", host.path}});
  for (auto _ : state) {
    if (!host.exchange(call, "{\"id\":3,\"ok\":{\"$bytes\":\"")) return state.SkipWithError("no byte answer");
  }
}

void BM_RawDurableWrite(benchmark::State& state) {
  kestrova::testing::TempDir tmp;
  UniqueFd dir = kestrova::testing::open_bench_folder(tmp.path());
  const auto bytes = photo_bytes();
  for (auto _ : state) {
    if (!kestrova::testing::replace_durably_by_hand(dir.get(), "p.jpg", as_text(bytes))) {
      return state.SkipWithError("raw sequence failed");
    }
  }
}

void BM_HostSavePhoto(benchmark::State& state) {
  Host host;
  if (!host.ready()) return state.SkipWithError("the host did not start");
  const std::string call = host.save_line();
  for (auto _ : state) {
    if (!host.exchange(call, "{\"id\":2,\"ok\":{")) return state.SkipWithError("save failed");
  }
}

// fsync times vary with whatever else the disk does: compare medians of several repetitions.
#define HOST_BENCH(name) \
  BENCHMARK(name)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)
HOST_BENCH(BM_RawRead);
HOST_BENCH(BM_HostReadPhotoBytes);
HOST_BENCH(BM_RawDurableWrite);
HOST_BENCH(BM_HostSavePhoto);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrova::testing::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("read_photo_bytes 4 MiB via the host / open + read", "BM_HostReadPhotoBytes", "BM_RawRead");
  reporter.print_ratio("save_photo 4 MiB via the host / durable write", "BM_HostSavePhoto", "BM_RawDurableWrite");
  benchmark::Shutdown();
  return 0;
}
