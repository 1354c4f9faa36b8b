// Cost of one atomic replacement of a 4 KiB file against the least durable sequence done by
// hand in the same run (open, write, fsync, rename, fsync folder). Prints the ratio.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "fs/atomic_replace.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "support/temp_dir.h"

namespace {

using kestrova::fs::UniqueFd;

const std::string kPayload(4096, 'r');

struct Folder {
  kestrova::testing::TempDir tmp;
  UniqueFd dir{std::move(*kestrova::fs::open_directory_nofollow(*kestrova::fs::canonical_path(tmp.path().string())))};
};

void BM_ByHand(benchmark::State& state) {
  Folder folder;
  const int dir = folder.dir.get();
  for (auto _ : state) {
    UniqueFd fd(::openat(dir, "staging", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd || ::write(fd.get(), kPayload.data(), kPayload.size()) != static_cast<ssize_t>(kPayload.size()) ||
        ::fsync(fd.get()) != 0 || ::renameat(dir, "staging", dir, "target.json") != 0 || ::fsync(dir) != 0) {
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

// Keeps the console output and remembers each benchmark's median time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto raw = reporter.times.find("BM_ByHand");
  auto ours = reporter.times.find("BM_AtomicReplace");
  if (raw != reporter.times.end() && ours != reporter.times.end() && raw->second > 0) {
    std::printf("atomic replacement / by-hand durable sequence (medians): %.2f\n", ours->second / raw->second);
  }
  benchmark::Shutdown();
  return 0;
}
