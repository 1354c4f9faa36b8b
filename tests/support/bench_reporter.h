#pragma once
// The console reporter of the benchmarks that compare medians of repetitions. Header only, so
// that the test support library does not depend on the benchmark library.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::testing {

// Keeps the console output and remembers each benchmark's median time per iteration.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }

  // Prints "<label> (medians): <ours / raw>" when both benchmarks ran without error.
  void print_ratio(std::string_view label, const std::string& ours, const std::string& raw) const {
    auto o = times_.find(ours);
    auto r = times_.find(raw);
    if (o != times_.end() && r != times_.end() && r->second > 0) {
      std::printf("%.*s (medians): %.2f\n", static_cast<int>(label.size()), label.data(), o->second / r->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace kestrova::testing
