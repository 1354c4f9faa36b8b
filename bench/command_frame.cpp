// Cost of the command path: one trivial "read"-lane call through the invoke hook, the
// dispatcher, the lane semaphores, the blocking pool and the records, against calling
// its work function directly. Also the producer side of emit_event under contention.

#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include "app/app.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/invoke.h"
#include "log/emit.h"
#include "log/log_handle.h"
#include "support/log_capture.h"
#include "support/test_app.h"

namespace kestrova {
namespace {

// The test log capture stands in for the disk writer; it discards what it takes.
void install_discarding_log() {
  testing::LogCapture::instance().keep_records(false);
  log::detailed_logging().store(false);
}

Result<Json> trivial_work(CommandContext&) { return Json(nullptr); }

const CommandSpec& trivial_spec() {
  static const CommandSpec spec{"bench_trivial", CommandMode::Async, LaneRule::Fixed, Lane::Read,
                                {{"diagnosticOperationId", ArgType::Text, true}}, trivial_work};
  return spec;
}

void BM_WorkDirect(benchmark::State& state) {
  install_discarding_log();
  testing::TestApp app;
  CommandArgs args;
  for (auto _ : state) {
    CommandContext ctx{app.app(), args, "bench_trivial", "op", Lane::Read};
    benchmark::DoNotOptimize(trivial_spec().work(ctx));
  }
}
BENCHMARK(BM_WorkDirect);

void BM_WholeFrame(benchmark::State& state) {
  install_discarding_log();
  testing::TestApp app;
  Json args = {{"diagnosticOperationId", "bench-op"}};
  for (auto _ : state) {
    std::promise<Answer> done;
    auto answer = done.get_future();
    // The hook and dispatcher as the page reaches them, then the frame with a trivial body.
    log::Event arrival("ipc", "start");
    arrival.stage = "bench_trivial";
    log::emit_event(std::move(arrival));
    app.app().tasks().post([&] {
      run_native_io_command(app.app(), trivial_spec(), args, [&](Answer a) { done.set_value(std::move(a)); });
    });
    benchmark::DoNotOptimize(answer.get());
  }
}
BENCHMARK(BM_WholeFrame)->UseRealTime();

void BM_InvokeTableCommand(benchmark::State& state) {
  install_discarding_log();
  testing::TestApp app;
  Json args = {{"diagnosticOperationId", "bench-op"}};
  for (auto _ : state) {
    std::promise<Answer> done;
    auto answer = done.get_future();
    invoke_command(app.app(), "list_test_videos", args, [&](Answer a) { done.set_value(std::move(a)); });
    benchmark::DoNotOptimize(answer.get());
  }
}
BENCHMARK(BM_InvokeTableCommand)->UseRealTime();

void BM_EmitEvent(benchmark::State& state) {
  install_discarding_log();
  for (auto _ : state) {
    log::Event e("startup", "info");
    e.stage = "bench";
    log::emit_event(std::move(e));
  }
}
BENCHMARK(BM_EmitEvent)->Threads(1)->Threads(8);

}  // namespace
}  // namespace kestrova


namespace kestrova {
namespace {
// The raw thread hand-off the frame cannot avoid: a job to the blocking pool and its
// answer back to the waiting caller.
void BM_PoolRoundTrip(benchmark::State& state) {
  BlockingPool pool;
  for (auto _ : state) {
    std::promise<int> done;
    auto f = done.get_future();
    pool.spawn([&] { done.set_value(1); });
    benchmark::DoNotOptimize(f.get());
  }
}
BENCHMARK(BM_PoolRoundTrip)->UseRealTime();
}  // namespace
}  // namespace kestrova

BENCHMARK_MAIN();
