// Cost of a 4 MiB photo through the headless host (one JSON line each way, bytes as tagged
// base64) against the raw operation on the same bytes in the same run:
//   read_photo_bytes  vs open and read the file whole;
//   save_photo        vs create, write, fsync, rename, fsync folder by hand.
// The host is one long-lived process, as the page keeps it; the time runs from writing the
// call line to having the whole answer line. Prints the ratios of the medians.
//
// The bare mechanism, measured beside them: this program run again as a child that does only
// the raw operation and the carrying (a line read in blocks, the same base64 both ways, one
// write of the answer), so that what a line protocol of base64 text costs by itself is seen
// apart from what the host adds.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/call_envelope.h"
#include "core/base64.h"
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

constexpr char kBareChild[] = "--bare-carrier";

// The bare carrier's loop. "R <path>" answers {"id":3,"ok":{"$bytes":"<base64 of the file>"}};
// "W <base64>" writes the bytes durably as "p.jpg" in the folder named by its argument and
// answers {"id":2,"ok":{}}. Lines are read in the blocks the pipe holds, answers formed in one
// reused buffer and written whole, as the host does.
int run_bare_carrier(const char* folder) {
  for (int fd : {0, 1}) (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  UniqueFd dir = kestrova::testing::open_bench_folder(folder);
  std::string input;
  std::string answer;
  std::vector<std::uint8_t> file;
  for (std::size_t searched = 0;;) {
    auto end = input.find('\n', searched);
    if (end == std::string::npos) {
      searched = input.size();
      ssize_t n = 0;
      input.resize_and_overwrite(searched + (1 << 20), [&](char* text, std::size_t) {
        n = ::read(0, text + searched, 1 << 20);
        return searched + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
      });
      if (n <= 0) return 0;
      continue;
    }
    std::string_view line(input.data(), end);
    answer.clear();
    if (line.starts_with("R ")) {
      std::string path(line.substr(2));
      UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      file.resize(kPhotoBytes);
      if (!fd || ::read(fd.get(), file.data(), file.size()) != static_cast<ssize_t>(file.size())) return 1;
      answer += "{\"id\":3,\"ok\":{\"$bytes\":\"";
      kestrova::append_base64(answer, file);
      answer += "\"}}\n";
    } else if (line.starts_with("W ")) {
      auto bytes = kestrova::base64_decode(line.substr(2));
      if (!bytes || !kestrova::testing::replace_durably_by_hand(dir.get(), "p.jpg", *bytes)) return 1;
      answer = "{\"id\":2,\"ok\":{}}\n";
    }
    for (std::size_t written = 0; written < answer.size();) {
      ssize_t n = ::write(1, answer.data() + written, answer.size() - written);
      if (n <= 0) return 1;
      written += static_cast<std::size_t>(n);
    }
    input.erase(0, end + 1);
    searched = 0;
  }
}

// The bare carrier running as a child, with "p.jpg" in its folder.
struct BareCarrier {
  kestrova::testing::TempDir folder;
  kestrova::testing::LineProcess process{{"/proc/self/exe", kBareChild, folder.path().string()}, {}};
  std::string read_line = "R " + (folder / "p.jpg").string();
  std::string write_line;

  BareCarrier() {
    write_line = "W ";
    kestrova::append_base64(write_line, photo_bytes());
  }

  bool exchange(const std::string& call, std::string_view opening) {
    process.send(call);
    auto line = process.read_line();
    return line && line->starts_with(opening);
  }
};

void BM_BareCarrierRead(benchmark::State& state) {
  BareCarrier bare;
  if (!bare.exchange(bare.write_line, "{\"id\":2,\"ok\":")) return state.SkipWithError("the carrier did not start");
  for (auto _ : state) {
    if (!bare.exchange(bare.read_line, "{\"id\":3,\"ok\":{\"$bytes\":\"")) return state.SkipWithError("no byte answer");
  }
}

void BM_BareCarrierWrite(benchmark::State& state) {
  BareCarrier bare;
  for (auto _ : state) {
    if (!bare.exchange(bare.write_line, "{\"id\":2,\"ok\":")) return state.SkipWithError("write failed");
  }
}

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
HOST_BENCH(BM_BareCarrierRead);
HOST_BENCH(BM_HostReadPhotoBytes);
HOST_BENCH(BM_RawDurableWrite);
HOST_BENCH(BM_BareCarrierWrite);
HOST_BENCH(BM_HostSavePhoto);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kBareChild) == 0) return run_bare_carrier(argv[2]);
  benchmark::Initialize(&argc, argv);
  kestrova::testing::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("read_photo_bytes 4 MiB via the host / open + read", "BM_HostReadPhotoBytes", "BM_RawRead");
  reporter.print_ratio("save_photo 4 MiB via the host / durable write", "BM_HostSavePhoto", "BM_RawDurableWrite");
  reporter.print_ratio("bare carrier read (line protocol, base64) / open + read", "BM_BareCarrierRead", "BM_RawRead");
  reporter.print_ratio("bare carrier write / durable write", "BM_BareCarrierWrite", "BM_RawDurableWrite");
  reporter.print_ratio("read_photo_bytes via the host / bare carrier", "BM_HostReadPhotoBytes", "BM_BareCarrierRead");
  reporter.print_ratio("save_photo via the host / bare carrier", "BM_HostSavePhoto", "BM_BareCarrierWrite");
  benchmark::Shutdown();
  return 0;
}
