// Both sidecar readers on a sidecar of nearly 1 MiB, as ratios against a plain tree parse of
// the same text in the same run; and the refusal of an oversized text, which must not parse.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/json.h"
#include "receipts/receipt_sidecar.h"
#include "receipts/sidecar_format.h"
#include "receipts/sidecar_validator.h"
#include "receipts/sidecar_samples.h"  // tests/receipts

namespace {

using namespace kestrova;
using namespace kestrova::receipts;

// The full work record with enough retired snapshots and uploads to come close to the limit.
const std::string& large_sidecar() {
  static const std::string text = [] {
    Json doc = Json::parse(receipts::testing::kFullSidecar);
    Json snapshots = Json::array();
    Json uploads = Json::array();
    const Json upload = doc.at("retiredUploads").at(0);
    std::string out;
    for (std::size_t i = 0;; ++i) {
      snapshots.push_back("/data/receipt-work/snapshot-r1-" + std::to_string(i + 1) +
                          "-0123456789abcdef0123456789abcdef.jpg");
      if (i % 4 == 0) uploads.push_back(upload);
      doc["retiredSnapshots"] = snapshots;
      doc["retiredUploads"] = uploads;
      if (i % 64 == 0) {
        std::string next = doc.dump(2);
        if (next.size() > kMaxSidecarBytes) break;
        out = std::move(next);
      }
    }
    return out;
  }();
  return text;
}

void BM_RawTreeParse(benchmark::State& state) {
  const std::string& text = large_sidecar();
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Validator(benchmark::State& state) {
  const std::string& text = large_sidecar();
  if (!validate_receipt_sidecar(text)) state.SkipWithError("sample refused");
  for (auto _ : state) benchmark::DoNotOptimize(validate_receipt_sidecar(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TypedReading(benchmark::State& state) {
  const std::string& text = large_sidecar();
  if (!ReceiptSidecar::parse(text)) state.SkipWithError("sample refused");
  for (auto _ : state) benchmark::DoNotOptimize(ReceiptSidecar::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ValidatorOversized(benchmark::State& state) {
  std::string text = large_sidecar();
  text.append(kMaxSidecarBytes + 1 - text.size(), ' ');
  for (auto _ : state) benchmark::DoNotOptimize(validate_receipt_sidecar(text));
}

BENCHMARK(BM_RawTreeParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Validator)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypedReading)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidatorOversized)->Unit(benchmark::kMicrosecond);

// Prints each reader's time as a multiple of the raw parse measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    auto raw = times_.find("BM_RawTreeParse");
    if (raw == times_.end() || raw->second <= 0) return;
    std::printf("sample size: %zu bytes\n", large_sidecar().size());
    for (const auto& [name, time] : times_) {
      if (name != raw->first) std::printf("%-24s %.4g x raw tree parse\n", name.c_str(), time / raw->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
