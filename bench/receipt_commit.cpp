// Cost of one commit_receipt_metadata of a 4 KiB sidecar through the whole command path
// (frame, lane, capture lock, path checks, sidecar lock, bounded read and validation of the
// stored and new text, atomic replacement) against the raw durable replacement of the same
// bytes by hand in the same run (open, write, fsync, rename, fsync folder). Prints the ratio.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "receipts/receipt_command_fixture.h"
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
  UniqueFd dir(std::move(*kestrova::fs::open_directory_nofollow(*kestrova::fs::canonical_path(tmp.path().string()))));
  std::uint64_t version = 1;
  for (auto _ : state) {
    std::string text = sidecar_4k(version++);
    UniqueFd fd(::openat(dir.get(), "staging", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd.get()) != 0 || ::renameat(dir.get(), "staging", dir.get(), "r.jpg.json") != 0 ||
        ::fsync(dir.get()) != 0) {
      state.SkipWithError("raw sequence failed");
      break;
    }
  }
}

void BM_CommitCommand(benchmark::State& state) {
  kestrova::testing::TestApp app;
  kestrova::testing::TempDir photos;
  std::string folder = *kestrova::fs::canonical_path(photos.path().string());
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
  auto raw = reporter.times.find("BM_RawDurableReplace");
  auto ours = reporter.times.find("BM_CommitCommand");
  if (raw != reporter.times.end() && ours != reporter.times.end() && raw->second > 0) {
    std::printf("commit_receipt_metadata / raw durable replacement (medians): %.2f\n", ours->second / raw->second);
  }
  benchmark::Shutdown();
  return 0;
}
