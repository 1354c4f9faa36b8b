// Cost of one atomic replacement of a 4 KiB file against the least durable sequence done by
// hand in the same run (open, write, fsync, rename, fsync folder). Prints the ratio.

#include <benchmark/benchmark.h>

#include <string>

#include "fs/atomic_replace.h"
#include "support/bench_reporter.h"
#include "support/bench_support.h"
#include "support/temp_dir.h"

namespace {

using kestrova::fs::UniqueFd;

const std::string kPayload(4096, 'r');

struct Folder {
  kestrova::testing::TempDir tmp;
  UniqueFd dir = kestrova::testing::open_bench_folder(tmp.path());
};

void BM_ByHand(benchmark::State& state) {
  Folder folder;
  const int dir = folder.dir.get();
  for (auto _ : state) {
    if (!kestrova::testing::replace_durably_by_hand(dir, "target.json", kPayload)) {
      state.SkipWithError("raw sequence failed");
      break;
    }
  }
}

void BM_AtomicReplace(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) {
    auto result = kestrova::fs::replace_file_in_dir(folder.dir.get(), "target.json", kPayload, true);
    if (result.outcome != kestrova::fs::ReplaceOutcome::Committed) {
      state.SkipWithError("replacement failed");
      break;
    }
  }
}

// fsync times vary with whatever else the disk does: compare medians of several repetitions.
BENCHMARK(BM_ByHand)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AtomicReplace)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrova::testing::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("atomic replacement / by-hand durable sequence", "BM_AtomicReplace", "BM_ByHand");
  benchmark::Shutdown();
  return 0;
}
