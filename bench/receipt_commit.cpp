// Cost of one commit_receipt_metadata of a 4 KiB sidecar through the whole command path
// (frame, lane, capture lock, path checks, sidecar lock, bounded read and validation of the
// stored and new text, atomic replacement), in an application with its own protected folders
// and a photo folder six levels deep, against the raw durable replacement of the same
// bytes by hand in the same run (open, write, fsync, rename, fsync folder). Prints the ratio.

#include <benchmark/benchmark.h>

#include <string>

#include "fs/metadata.h"
#include "receipts/receipt_command_fixture.h"
#include "support/bench_reporter.h"
#include "support/bench_support.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

using kestrova::Json;
using kestrova::fs::UniqueFd;

constexpr std::size_t kSidecarBytes = 4096;

// A valid sidecar of `version`, padded with white space to exactly 4 KiB.
std::string sidecar_4k(std::uint64_t version) {
  std::string text = kestrova::receipts::testing::sidecar_text(version);
  text.insert(text.size() - 1, kSidecarBytes - text.size(), ' ');
  return text;
}

void BM_RawDurableReplace(benchmark::State& state) {
  kestrova::testing::TempDir tmp;
  UniqueFd dir = kestrova::testing::open_bench_folder(tmp.path());
  std::uint64_t version = 1;
  for (auto _ : state) {
    std::string text = sidecar_4k(version++);
    if (!kestrova::testing::replace_durably_by_hand(dir.get(), "r.jpg.json", text)) {
      state.SkipWithError("raw sequence failed");
      break;
    }
  }
}

void BM_CommitCommand(benchmark::State& state) {
  kestrova::testing::TestApp app;
  kestrova::testing::TempDir photos;
  std::string folder = kestrova::testing::make_photo_folder(photos.path(), 6, "receipts");
  auto registered = app.app().states().fs_core->register_allowed_directory(
      folder, [](const std::string&, const kestrova::fs::DirectoryIdentity&) -> kestrova::Status { return {}; });
  if (!registered) {
    state.SkipWithError("cannot register the photo folder");
    return;
  }
  const std::string path = folder + "/r.jpg.json";
  const Json committed = {{"status", "committed"}};
  std::uint64_t version = 1;
  for (auto _ : state) {
    Json args = {{"path", path}, {"json", sidecar_4k(version)}, {"diagnosticOperationId", "bench-commit"}};
    if (version > 1) args["expectedVersion"] = version - 1;
    ++version;
    auto answer = app.call("commit_receipt_metadata", args);
    if (answer.value != committed) {
      state.SkipWithError(answer.value.dump().c_str());
      break;
    }
  }
}

// fsync times vary with whatever else the disk does: compare medians of several repetitions.
BENCHMARK(BM_RawDurableReplace)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CommitCommand)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrova::testing::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("commit_receipt_metadata / raw durable replacement", "BM_CommitCommand",
                       "BM_RawDurableReplace");
  benchmark::Shutdown();
  return 0;
}
