// Cost of the log record's per-call work, against the raw operations beside it:
// validation against copying the record, the compact text writer against building and
// dumping the JSON tree. Allocations per operation are counted; validation must make none.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/json.h"
#include "log/event.h"

// The counting operator new below hands out malloc memory and its operator delete frees
// it; g++ 12 cannot see that pairing through inlined allocator calls and warns.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::size_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kestrova::Json;
using kestrova::log::Event;
using kestrova::log::Metrics;

Event command_record() {
  Event event = Event("ipc", "success").with_stage("commit_receipt_metadata");
  event.operationId = "op-1718000000000-3f2a9c";
  event.durationMs = 18.375;
  event.metrics = Metrics{{"queueWaitMs", 0.25}, {"elapsedMs", 18.375}};
  return event;
}

Event ocr_record() {
  Event event("ocr", "success");
  kestrova::log::OcrResult ocr;
  ocr.text = "電子發票證明聯 AB-12345678 113年05-06月 隨機碼 1234 總計 250";
  ocr.highlights = {{8, 19}, {20, 30}};
  ocr.engine = "windows-media-ocr";
  ocr.confidence = 0.93;
  ocr.characterCount = 48;
  ocr.minChars = 8;
  ocr.category = "valid";
  event.ocr = ocr;
  return event;
}

void report_allocations(benchmark::State& state, std::size_t before) {
  state.counters["allocs_per_op"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

template <Event (*Make)()>
void BM_Validate(benchmark::State& state) {
  const Event event = Make();
  std::size_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(event.is_valid());
  report_allocations(state, before);
}

template <Event (*Make)()>
void BM_CopyRecord(benchmark::State& state) {
  const Event event = Make();
  std::size_t before = g_allocations.load();
  for (auto _ : state) {
    Event copy = event;
    benchmark::DoNotOptimize(copy);
  }
  report_allocations(state, before);
}

template <Event (*Make)()>
void BM_AppendText(benchmark::State& state) {
  const Event event = Make();
  std::string line;
  line.reserve(128);
  std::size_t before = g_allocations.load();
  for (auto _ : state) {
    line.clear();
    line += '{';
    kestrova::log::append_runtime_log_event(event, line);
    line += '}';
    benchmark::DoNotOptimize(line.data());
  }
  report_allocations(state, before);
}

template <Event (*Make)()>
void BM_JsonTreeDump(benchmark::State& state) {
  const Event event = Make();
  std::size_t before = g_allocations.load();
  for (auto _ : state) {
    Json tree = Json::object();
    kestrova::log::write_runtime_log_event(event, tree);
    std::string line = tree.dump();
    benchmark::DoNotOptimize(line.data());
  }
  report_allocations(state, before);
}

BENCHMARK(BM_Validate<command_record>);
BENCHMARK(BM_CopyRecord<command_record>);
BENCHMARK(BM_Validate<ocr_record>);
BENCHMARK(BM_CopyRecord<ocr_record>);
BENCHMARK(BM_AppendText<command_record>);
BENCHMARK(BM_JsonTreeDump<command_record>);
BENCHMARK(BM_AppendText<ocr_record>);
BENCHMARK(BM_JsonTreeDump<ocr_record>);

}  // namespace

BENCHMARK_MAIN();
