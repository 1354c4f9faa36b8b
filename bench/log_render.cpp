// Cost of one log window pass over a session part: reading and rendering every record
// against only reading the same bytes (the raw pass), in the same run. Also the cost of
// a pass that finds nothing new, which the window makes every 300 ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "log/log_viewer.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

constexpr int kRecords = 20000;
const std::string kSessionId = "1797148000000-0000004242-0123456789abcdef";

// A part of typical records: command calls with details, and an OCR summary now and then.
struct PartFixture {
  testing::TempDir dir;
  std::size_t bytes = 0;
  PartFixture() {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    std::string text;
    for (int i = 0; i < kRecords; ++i) {
      text += R"({"timestamp":"2026-12-13T07:46:40.123Z","source":"native","timestampMs":1797148000123,)"
              R"("sessionId":")" + kSessionId + R"(","pid":4242,)";
      if (i % 10 == 0) {
        text += R"("event":"ocr","phase":"success","ocr":{"text":"發票AB12345678 期別11510","highlights":)"
                R"([{"start":2,"end":12}],"engine":"windows-media-ocr","confidence":0.93,"characterCount":20,)"
                R"("minChars":8.0,"category":"valid"}})" "\n";
      } else {
        text += R"("event":"ipc","phase":"failure","stage":"commit_receipt_metadata","operationId":"ui-)" +
                std::to_string(i) +
                R"(","errorCode":"STORAGE_UNAVAILABLE","durationMs":12.5,"reason":"scoped_write",)"
                R"("metrics":{"queueWaitMs":0.25}})" "\n";
      }
    }
    testing::write_file(dir / ("session-" + kSessionId + "-000000.jsonl"), text);
    bytes = text.size();
  }
};

void run_pass(benchmark::State& state, bool raw) {
  PartFixture fixture;
  log::RenderOptions options;
  options.raw = raw;
  options.colour = true;
  for (auto _ : state) {
    log::ViewerState viewer;
    log::StringOutput out;
    out.text.reserve(fixture.bytes * 2);
    if (log::render_runtime_log(fixture.dir.path(), kSessionId, viewer, out, options)) state.SkipWithError("pass failed");
    benchmark::DoNotOptimize(out.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.bytes));
}

void BM_RawPass(benchmark::State& state) { run_pass(state, true); }
BENCHMARK(BM_RawPass)->Unit(benchmark::kMillisecond);

void BM_RenderedPass(benchmark::State& state) { run_pass(state, false); }
BENCHMARK(BM_RenderedPass)->Unit(benchmark::kMillisecond);

// Nothing appended since the last pass: a listing and a seek, no reading of old bytes.
void BM_IdlePass(benchmark::State& state) {
  PartFixture fixture;
  log::ViewerState viewer;
  log::StringOutput out;
  (void)log::render_runtime_log(fixture.dir.path(), kSessionId, viewer, out, {});
  for (auto _ : state) {
    out.text.clear();
    if (log::render_runtime_log(fixture.dir.path(), kSessionId, viewer, out, {})) state.SkipWithError("pass failed");
  }
}
BENCHMARK(BM_IdlePass)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrova

BENCHMARK_MAIN();
