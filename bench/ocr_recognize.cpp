// One ocr_recognize of an 800x600 printed invoice with "windows-media-ocr" through the whole
// command path (lease, worker process of our own executable, Tesseract chi_tra+eng, reply
// checks) against the tesseract command line on the same image and languages in the same run.
// A third measure starts the worker with an empty input, which it refuses at once: the cost
// of starting the worker process, whose share of the recognition is printed.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "ocr/windows_ocr_worker.h"
#include "platform/tesseract_ocr_engine.h"
#include "snapshots/snapshot_name.h"
#include "support/bench_reporter.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/test_images.h"

namespace {

using kestrova::Json;

const std::vector<std::string> kInvoice = {
    "UNIFORM INVOICE",     "AB-12345678",          "2026-12-14 10:32:05",  "SELLER 12345678",
    "ITEM      QTY  PRICE", "COFFEE      2    120", "SANDWICH    1     85", "WATER       3     60",
    "TOTAL            265", "THANK YOU"};

struct Fixture {
  Fixture() {
    kestrova::testing::LogCapture::instance().keep_records(false);
    image = kestrova::testing::text_png(kInvoice, 800, 600);
    std::string name = kestrova::snapshots::format_snapshot_name(kestrova::receipts::WorkToken{"bench", 1},
                                                                 "0123456789abcdef0123456789abcdef", ".png");
    path = app.app().states().photo_snapshots->root() + "/" + name;
    kestrova::testing::write_file(path, image);
    kestrova::testing::write_file(scratch / "invoice.png", image);
  }
  kestrova::testing::TestApp app;
  kestrova::testing::TempDir scratch;
  std::string image;
  std::string path;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_TesseractCommandLine(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto run = kestrova::testing::run_process(
        {"tesseract", (f.scratch / "invoice.png").string(), "stdout", "-l", "chi_tra+eng"}, {}, "");
    if (run.exit_code != 0 || run.out.find("INVOICE") == std::string::npos) {
      state.SkipWithError("tesseract failed");
      break;
    }
  }
}

void BM_OcrRecognizeCommand(benchmark::State& state) {
  Fixture& f = fixture();
  int n = 0;
  for (auto _ : state) {
    Json args = {{"provider", "windows-media-ocr"},
                 {"path", f.path},
                 {"requestId", "bench-" + std::to_string(n++)},
                 {"token", Json{{"receiptId", "bench"}, {"contentRevision", std::uint64_t{1}}}}};
    auto answer = f.app.call("ocr_recognize", args);
    if (!answer.ok || answer.value["text"].get<std::string>().find("INVOICE") == std::string::npos) {
      state.SkipWithError(answer.value.dump().c_str());
      break;
    }
  }
}

void BM_WorkerStartOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto run = kestrova::testing::run_process({"/proc/self/exe", "--windows-ocr-worker"}, {}, "");
    if (run.exit_code != 0) {
      state.SkipWithError("worker failed");
      break;
    }
  }
}

}  // namespace

BENCHMARK(BM_TesseractCommandLine)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3);
BENCHMARK(BM_OcrRecognizeCommand)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3);
BENCHMARK(BM_WorkerStartOnly)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);

int main(int argc, char** argv) {
  const kestrova::platform::TesseractOcrEngine engine;
  if (auto code = kestrova::ocr::windows_ocr_worker_main(argc, argv, engine)) return *code;
  // Both sides run the engine single-threaded (the worker's parent sets this for its child).
  ::setenv("OMP_THREAD_LIMIT", "1", 0);
  benchmark::Initialize(&argc, argv);
  kestrova::testing::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("ocr_recognize / tesseract command line", "BM_OcrRecognizeCommand", "BM_TesseractCommandLine");
  reporter.print_ratio("worker start-up / ocr_recognize", "BM_WorkerStartOnly", "BM_OcrRecognizeCommand");
  benchmark::Shutdown();
  return 0;
}
