// ocr_recognize with "windows-media-ocr" through the whole command path (lease, worker process
// of our own executable, Tesseract chi_tra+eng, reply checks) on receipt photos made by the
// scene generator: a whole 2592x1944 still, the crop of a receipt in it, and the smaller crop of
// a 1280x960 still. Against, in the same run and on the same image: the tesseract command line
// with its defaults, and the engine's plain reading of the photo as it came (one Tesseract pass,
// single-block layout: how the worker read before it prepared the page).
// Apart: the worker's start with its engine's (an empty input: refused at once, the process
// ending when the engine it loads while it waits for input is up), the engine's start, and the
// reader's page preparation and recognition in this process.
// `bench_ocr_recognize --trace PHOTO…` instead prints, per photo, where one reading's time went:
// the page's preparation, each pass with its mode, page size and time, and the text;
// `--trace --pages DIR PHOTO…` also writes each prepared page there as "<photo's name>.page.png".

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "ocr/windows_ocr_worker.h"
#include "platform/receipt_page.h"
#include "platform/receipt_reader.h"
#include "platform/tesseract_ocr_engine.h"
#include "snapshots/snapshot_name.h"
#include "support/bench_reporter.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

using kestrova::Json;

struct Photo {
  const char* label;
  std::string file;  // in the scratch folder
  std::string snapshot;
  std::uint64_t revision = 0;  // of the snapshot's work token
};

struct Fixture {
  Fixture() {
    kestrova::testing::LogCapture::instance().keep_records(false);
    // Scene 0: a proof on a 2592x1944 still; scene 3: a cash-register invoice on a 1280x960 one.
    auto made = kestrova::testing::run_process(
        {KESTROVA_RECEIPT_SCENES, scratch.path().string(), "--count", "4", "--frames"}, {}, "");
    if (made.exit_code != 0) std::abort();
    photos = {{"still_2592x1944", "0.frame.jpg", {}}, {"crop_of_2592", "0.crop.jpg", {}},
              {"crop_of_1280", "3.crop.jpg", {}}};
    int n = 0;
    for (auto& photo : photos) {
      std::string bytes = kestrova::testing::read_file(scratch / photo.file);
      photo.revision = static_cast<std::uint64_t>(++n);
      std::string name = kestrova::snapshots::format_snapshot_name(
          kestrova::receipts::WorkToken{"bench", photo.revision},
          "0123456789abcdef0123456789abcdef", ".jpg");
      photo.snapshot = app.app().states().photo_snapshots->root() + "/" + name;
      kestrova::testing::write_file(photo.snapshot, bytes);
    }
  }
  kestrova::testing::TestApp app;
  kestrova::testing::TempDir scratch;
  std::vector<Photo> photos;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

struct PixFree {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};

void tesseract_command_line(benchmark::State& state, const Photo& photo) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto run = kestrova::testing::run_process(
        {"tesseract", (f.scratch / photo.file).string(), "stdout", "-l", "chi_tra+eng"}, {}, "");
    if (run.exit_code != 0) {
      state.SkipWithError("tesseract failed");
      break;
    }
  }
}

void ocr_recognize_command(benchmark::State& state, const Photo& photo) {
  Fixture& f = fixture();
  int n = 0;
  for (auto _ : state) {
    Json args = {{"provider", "windows-media-ocr"},
                 {"path", photo.snapshot},
                 {"requestId", "bench-" + std::to_string(n++)},
                 {"token", Json{{"receiptId", "bench"}, {"contentRevision", photo.revision}}}};
    auto answer = f.app.call("ocr_recognize", args);
    if (!answer.ok) {
      state.SkipWithError(answer.value.dump().c_str());
      break;
    }
  }
}

std::unique_ptr<tesseract::TessBaseAPI> started_engine(const char* languages = "chi_tra+eng") {
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  if (api->Init(nullptr, languages, tesseract::OEM_DEFAULT) != 0) std::abort();
  return api;
}

// The reading before the page was prepared: the photo as it came, one single-block pass.
void plain_reading(benchmark::State& state, const Photo& photo) {
  auto api = started_engine();
  std::unique_ptr<PIX, PixFree> pix(pixRead((fixture().scratch / photo.file).c_str()));
  for (auto _ : state) {
    api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    api->SetImage(pix.get());
    if (api->Recognize(nullptr) != 0) state.SkipWithError("recognition failed");
    std::unique_ptr<char[]> text(api->GetUTF8Text());
  }
}

// The reader in this process, its preparation and recognition as counters (ms per image).
void receipt_reading(benchmark::State& state, const Photo& photo) {
  auto api = started_engine();
  auto latin = started_engine("eng");
  std::unique_ptr<PIX, PixFree> pix(pixRead((fixture().scratch / photo.file).c_str()));
  double preparation = 0, recognition = 0, attempts = 0;
  for (auto _ : state) {
    kestrova::platform::ReadingTrace trace;
    auto reading = kestrova::platform::read_receipt({*api, *latin}, pix.get(), &trace);
    if (reading.failure != kestrova::platform::ReceiptReading::Failure::None) state.SkipWithError("reading failed");
    preparation += trace.preparation_milliseconds;
    for (const auto& attempt : trace.attempts) recognition += attempt.milliseconds;
    attempts += static_cast<double>(trace.attempts.size());
  }
  state.counters["prep_ms"] = benchmark::Counter(preparation, benchmark::Counter::kAvgIterations);
  state.counters["recog_ms"] = benchmark::Counter(recognition, benchmark::Counter::kAvgIterations);
  state.counters["passes"] = benchmark::Counter(attempts, benchmark::Counter::kAvgIterations);
}

void BM_EngineStart(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(started_engine());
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

// One reading of each photo, its trace as a JSON line.
int print_traces(int count, char** files) {
  auto api = started_engine();
  auto latin = started_engine("eng");
  std::string pages;
  if (count >= 2 && std::string_view(files[0]) == "--pages") pages = files[1], files += 2, count -= 2;
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<PIX, PixFree> pix(pixRead(files[i]));
    if (!pix) return 1;
    kestrova::platform::ReadingTrace trace;
    auto reading = kestrova::platform::read_receipt({*api, *latin}, pix.get(), &trace);
    Json passes = Json::array();
    for (const auto& attempt : trace.attempts) {
      passes.push_back({{"mode", attempt.page_mode}, {"confidence", attempt.confidence},
                        {"ms", attempt.milliseconds}, {"growth", attempt.growth}});
    }
    Json line = {{"file", files[i]}, {"width", pixGetWidth(pix.get())}, {"height", pixGetHeight(pix.get())},
                 {"preparation_ms", trace.preparation_milliseconds}, {"skew", trace.skew_degrees},
                 {"skew_confidence", trace.skew_confidence}, {"turned", trace.turned_degrees},
                 {"straightened", trace.straightened}, {"quarter_turns", trace.quarter_turns},
                 {"end_up_growth", trace.end_up_growth}, {"pages", trace.pages}, {"lines", trace.lines}, {"end_up_turned", trace.end_up_turned},
                 {"scale", trace.scale}, {"glyphs", trace.glyphs},
                 {"growth", trace.growth}, {"chosen", trace.chosen}, {"passes", passes},
                 {"text", reading.text}};
    std::printf("%s\n", line.dump().c_str());
    if (!pages.empty()) {
      auto page = kestrova::platform::prepare_receipt_page(pix.get());
      PIX* shown = trace.end_up_turned ? kestrova::platform::turned_half(page).grey.release() : page.grey.release();
      std::string name = std::filesystem::path(files[i]).filename().string();
      pixWrite((std::filesystem::path(pages) / (name + ".page.png")).c_str(), shown, IFF_PNG);
      pixDestroy(&shown);
    }
  }
  return 0;
}

std::string named(const char* what, const Photo& photo) { return std::string(what) + "/" + photo.label; }

}  // namespace

BENCHMARK(BM_WorkerStartOnly)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(BM_EngineStart)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

int main(int argc, char** argv) {
  kestrova::platform::TesseractOcrEngine engine;
  if (auto code = kestrova::ocr::windows_ocr_worker_main(argc, argv, engine)) return *code;
  // Every side runs the engine single-threaded (the worker's parent sets this for its child).
  ::setenv("OMP_THREAD_LIMIT", "1", 0);
  if (argc > 1 && std::string_view(argv[1]) == "--trace") return print_traces(argc - 2, argv + 2);
  benchmark::Initialize(&argc, argv);
  for (const Photo& photo : fixture().photos) {
    auto add = [&](const char* what, void (*run)(benchmark::State&, const Photo&)) {
      benchmark::RegisterBenchmark(named(what, photo).c_str(), run, photo)
          ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
    };
    add("tesseract_command", tesseract_command_line);
    add("ocr_recognize", ocr_recognize_command);
    add("plain_reading", plain_reading);
    add("receipt_reading", receipt_reading);
  }
  kestrova::testing::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Photo& photo : fixture().photos) {
    std::printf("%s:\n", photo.label);
    reporter.print_ratio("  ocr_recognize / tesseract command line", named("ocr_recognize", photo),
                         named("tesseract_command", photo));
    reporter.print_ratio("  receipt reading / plain reading (in process)", named("receipt_reading", photo),
                         named("plain_reading", photo));
  }
  reporter.print_ratio("worker start-up / ocr_recognize of the 2592 crop", "BM_WorkerStartOnly",
                       "ocr_recognize/crop_of_2592");
  benchmark::Shutdown();
  return 0;
}
