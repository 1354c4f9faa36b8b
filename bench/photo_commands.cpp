// Cost of the photo commands on a 4 MiB photo through the whole command path against the
// raw operation on the same bytes in the same run:
//   save_photo             vs create, write, fsync, rename, fsync folder by hand;
//   read_photo_bytes       vs open and read the file whole;
//   create_photo_snapshot  vs a plain copy into a new file with fsync.
// Prints the three ratios of the medians.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs/metadata.h"
#include "support/bench_reporter.h"
#include "support/bench_support.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

using kestrova::Json;
using kestrova::fs::UniqueFd;
namespace stdfs = std::filesystem;

constexpr std::size_t kPhotoBytes = 4 * 1024 * 1024;

std::vector<std::uint8_t> photo_bytes() {
  std::vector<std::uint8_t> bytes(kPhotoBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// An application with one allowed photo folder.
struct PhotoApp {
  kestrova::testing::TestApp app;
  kestrova::testing::TempDir photos;
  std::string folder = *kestrova::fs::canonical_path(photos.path().string());

  bool ready() {
    return app.app().states().fs_core->register_allowed_directory(
        folder, [](const std::string&, const kestrova::fs::DirectoryIdentity&) -> kestrova::Status { return {}; })
        .has_value();
  }
};

void BM_RawDurableWrite(benchmark::State& state) {
  kestrova::testing::TempDir tmp;
  UniqueFd dir = kestrova::testing::open_bench_folder(tmp.path());
  const auto bytes = photo_bytes();
  for (auto _ : state) {
    if (!kestrova::testing::replace_durably_by_hand(dir.get(), "p.jpg", as_text(bytes))) {
      state.SkipWithError("raw sequence failed");
      break;
    }
  }
}

void BM_SavePhotoCommand(benchmark::State& state) {
  PhotoApp photo;
  if (!photo.ready()) return state.SkipWithError("cannot register the photo folder");
  Json args = {{"path", photo.folder + "/p.jpg"}, {"bytes", Json::binary(photo_bytes())}, {"overwrite", true},
               {"diagnosticOperationId", "bench-save"}};
  for (auto _ : state) {
    auto answer = photo.app.call("save_photo", args);
    if (!answer.ok) {
      state.SkipWithError(answer.value.dump().c_str());
      break;
    }
  }
}

void BM_RawRead(benchmark::State& state) {
  kestrova::testing::TempDir tmp;
  const auto bytes = photo_bytes();
  kestrova::testing::write_file(tmp / "p.jpg", std::string(as_text(bytes)));
  const std::string path = (tmp / "p.jpg").string();
  for (auto _ : state) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<std::uint8_t> out(kPhotoBytes);
    std::size_t filled = 0;
    while (filled < out.size()) {
      ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - filled);
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(out.data());
    if (filled != kPhotoBytes) return state.SkipWithError("short read");
  }
}

void BM_ReadPhotoCommand(benchmark::State& state) {
  PhotoApp photo;
  if (!photo.ready()) return state.SkipWithError("cannot register the photo folder");
  const auto bytes = photo_bytes();
  kestrova::testing::write_file(photo.folder + "/p.jpg", std::string(as_text(bytes)));
  const Json args = {{"path", photo.folder + "/p.jpg"}, {"diagnosticOperationId", "bench-read"}};
  for (auto _ : state) {
    auto answer = photo.app.call("read_photo_bytes", args);
    if (!answer.ok || answer.value.get_binary().size() != kPhotoBytes) {
      state.SkipWithError(answer.value.is_binary() ? "short answer" : answer.value.dump().c_str());
      break;
    }
  }
}

void BM_RawCopyWithFsync(benchmark::State& state) {
  kestrova::testing::TempDir tmp;
  const auto bytes = photo_bytes();
  kestrova::testing::write_file(tmp / "p.jpg", std::string(as_text(bytes)));
  const std::string source = (tmp / "p.jpg").string();
  const std::string target = (tmp / "copy.jpg").string();
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ssize_t n;
    while ((n = ::read(in.get(), buffer.data(), buffer.size())) > 0) {
      if (::write(out.get(), buffer.data(), static_cast<std::size_t>(n)) != n) break;
    }
    if (::fsync(out.get()) != 0) return state.SkipWithError("fsync failed");
    state.PauseTiming();
    ::unlink(target.c_str());
    state.ResumeTiming();
  }
}

void BM_CreateSnapshotCommand(benchmark::State& state) {
  PhotoApp photo;
  if (!photo.ready()) return state.SkipWithError("cannot register the photo folder");
  const auto bytes = photo_bytes();
  kestrova::testing::write_file(photo.folder + "/p.jpg", std::string(as_text(bytes)));
  std::uint64_t revision = 1;
  for (auto _ : state) {
    Json args = {{"sourcePath", photo.folder + "/p.jpg"},
                 {"token", {{"receiptId", "bench"}, {"contentRevision", revision++}}},
                 {"diagnosticOperationId", "bench-snapshot"}};
    auto answer = photo.app.call("create_photo_snapshot", args);
    if (!answer.ok) {
      state.SkipWithError(answer.value.dump().c_str());
      break;
    }
    state.PauseTiming();
    stdfs::remove(answer.value.get<std::string>());
    state.ResumeTiming();
  }
}

// fsync times vary with whatever else the disk does: compare medians of several repetitions.
#define PHOTO_BENCH(name) \
  BENCHMARK(name)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
PHOTO_BENCH(BM_RawDurableWrite);
PHOTO_BENCH(BM_SavePhotoCommand);
PHOTO_BENCH(BM_RawRead);
PHOTO_BENCH(BM_ReadPhotoCommand);
PHOTO_BENCH(BM_RawCopyWithFsync);
PHOTO_BENCH(BM_CreateSnapshotCommand);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrova::testing::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("save_photo / raw durable write", "BM_SavePhotoCommand", "BM_RawDurableWrite");
  reporter.print_ratio("read_photo_bytes / plain read", "BM_ReadPhotoCommand", "BM_RawRead");
  reporter.print_ratio("create_photo_snapshot / plain copy with fsync", "BM_CreateSnapshotCommand",
                       "BM_RawCopyWithFsync");
  benchmark::Shutdown();
  return 0;
}
