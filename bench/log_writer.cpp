// Throughput of the runtime log writer: records emitted by 8 producer threads, taken from
// the queue and appended to the session's part files, against a plain loop that writes
// the same line bytes with write(2). Producers keep their backlog below the queue's bound,
// so no record may be lost; the "lost" counter must read 0. A second run without pacing
// shows what a full queue costs.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include "log/emit.h"
#include "log/log_handle.h"
#include "log/log_line.h"
#include "log/log_writer.h"
#include "support/temp_dir.h"

namespace kestrova::log {
namespace {

constexpr int kProducers = 8;
constexpr int kPerProducer = 4000;
constexpr std::uint64_t kWindow = LogQueue::kCapacity - kProducers;
constexpr std::uint64_t kPartBytes = LogLimits{}.maxFileBytes;

Event sample_record() {
  Event e("application", "info");
  e.stage = "bench_record";
  e.reason = "steady_state";
  e.metrics = Metrics{{"elapsedMs", 12}, {"queueWaitMs", 1.25}};
  return e;
}

std::string sample_line() {
  std::string line;
  serialize_log_line(line, unix_time_ms(), kSourceNative, "1797145509042-0000004321-8899aabbccddeeff",
                     static_cast<std::uint32_t>(::getpid()), sample_record());
  line.push_back('\n');
  return line;
}

// The raw operation: one write(2) of a finished line per record, starting over at the
// part size as the writer would.
void BM_RawWrite(benchmark::State& state) {
  testing::TempDir dir;
  int fd = ::open((dir / "raw.jsonl").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string line = sample_line();
  std::uint64_t written = 0;
  for (auto _ : state) {
    if (written + line.size() > kPartBytes) {
      ::ftruncate(fd, 0);
      ::lseek(fd, 0, SEEK_SET);
      written = 0;
    }
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    written += line.size();
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_RawWrite);

// Part of the writer's cost: forming one line in a reused buffer.
void BM_SerializeLine(benchmark::State& state) {
  const Event record = sample_record();
  std::string line;
  for (auto _ : state) {
    line.clear();
    serialize_log_line(line, 1797145509042ULL, kSourceNative, "1797145509042-0000004321-8899aabbccddeeff", 4321,
                       record);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerializeLine);

// The writer's own cost: a full queue of records taken and written by one LogWriter.
void BM_WriterDrainsAFullQueue(benchmark::State& state) {
  testing::TempDir dir;
  LogHandle handle;
  LogWriter writer(LogWriterConfig{LogFolder{dir.path(), false}, "1797145509042-0000004321-8899aabbccddeeff", 0,
                                   &handle.state});
  writer.start();
  std::int64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < LogQueue::kCapacity; ++i) emit_event_to(handle, sample_record());
    state.ResumeTiming();
    while (auto m = handle.queue.try_pop()) {
      writer.handle(std::move(*m));
      ++records;
    }
  }
  state.SetItemsProcessed(records);
}
BENCHMARK(BM_WriterDrainsAFullQueue);

// The writer thread over a private queue and folder, counting what it has taken.
class RunningWriter {
 public:
  RunningWriter() {
    thread_ = std::thread([this] {
      LogWriterConfig config{LogFolder{dir_.path(), false}, "1797145509042-0000004321-8899aabbccddeeff", 0,
                             &handle.state};
      LogWriter writer(std::move(config));
      writer.start();
      for (;;) {
        if (auto m = handle.queue.pop_wait(std::chrono::milliseconds(1000))) {
          writer.handle(std::move(*m));
          consumed.fetch_add(1, std::memory_order_release);
        } else if (handle.queue.closed()) {
          return;
        }
        writer.run_due_ticks();
      }
    });
  }
  ~RunningWriter() {
    handle.queue.close();
    thread_.join();
  }
  void wait_for(std::uint64_t count) {
    while (consumed.load(std::memory_order_acquire) < count) std::this_thread::yield();
  }

  LogHandle handle;
  std::atomic<std::uint64_t> consumed{0};

 private:
  testing::TempDir dir_;
  std::thread thread_;
};

void run_producers(RunningWriter& writer, std::atomic<std::uint64_t>& sent, bool paced) {
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kPerProducer; ++i) {
        if (paced) {
          while (sent.load(std::memory_order_relaxed) - writer.consumed.load(std::memory_order_acquire) >= kWindow) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
          }
        }
        sent.fetch_add(1, std::memory_order_relaxed);
        emit_event_to(writer.handle, sample_record());
      }
    });
  }
  for (auto& t : producers) t.join();
}

void writer_benchmark(benchmark::State& state, bool paced) {
  RunningWriter writer;
  std::atomic<std::uint64_t> sent{0};
  for (auto _ : state) {
    run_producers(writer, sent, paced);
    const std::uint64_t lost = writer.handle.state.dropped_records.load();
    writer.wait_for(sent.load() - lost);
  }
  const double total = static_cast<double>(sent.load());
  const double lost = static_cast<double>(writer.handle.state.dropped_records.load());
  state.SetItemsProcessed(static_cast<std::int64_t>(total - lost));
  state.counters["lost"] = lost;
  state.counters["lost_fraction"] = total > 0 ? lost / total : 0;
}

void BM_Writer8ProducersPaced(benchmark::State& state) { writer_benchmark(state, true); }
BENCHMARK(BM_Writer8ProducersPaced)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Writer8ProducersUnpaced(benchmark::State& state) { writer_benchmark(state, false); }
BENCHMARK(BM_Writer8ProducersUnpaced)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps items per second by benchmark name, to print the ratio after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace
}  // namespace kestrova::log

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrova::log::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& rates = reporter.rates;
  auto raw = rates.find("BM_RawWrite");
  if (raw == rates.end() || raw->second <= 0) return 0;
  for (const char* name : {"BM_WriterDrainsAFullQueue", "BM_Writer8ProducersPaced/real_time"}) {
    auto it = rates.find(name);
    if (it == rates.end()) continue;
    std::cout << name << " / BM_RawWrite: " << it->second / raw->second << " (" << it->second << " vs "
              << raw->second << " records/s)\n";
  }
  benchmark::Shutdown();
  return 0;
}
