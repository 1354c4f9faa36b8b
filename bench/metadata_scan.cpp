// One paged scan of a folder of 10,000 sidecars of 2 KiB (begin, every page, close) through
// the command path, in an application with its own protected folders and a photo folder six
// levels deep, against a plain loop that lists the folder and opens and reads the same
// files in the same run. A third measure reads each file once through FsCore::open_file_in,
// which checks the folder and the file against the whole protected table at every open; the
// scan checks the table once before and after each pass and each file's own identity only.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "receipts/sidecar_read.h"
#include "support/bench_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

using kestrova::Json;
using kestrova::fs::UniqueFd;

constexpr int kSidecars = 10'000;
// The two reading loops must each total 10,000 x 2,048 = 20,480,000 bytes per pass, so a missed or
// short file shows up as an error instead of a better time.
constexpr std::size_t kSidecarBytes = 2048;

struct Fixture {
  Fixture() {
    kestrova::testing::LogCapture::instance().keep_records(false);
    folder = kestrova::testing::make_photo_folder(photos.path(), 6, "receipts");
    for (int i = 0; i < kSidecars; ++i) {
      // The number's width varies, so the padding is computed from what is already there: for i =
      // 0 the prefix has 32 characters, 2,013 x's follow, and the closing three bring it to 2,048.
      // For i = 9999 the prefix has 35 and the padding shrinks to 2,010.
      std::string text = "{\"metadataVersion\": " + std::to_string(i) + ", \"note\": \"";
      text.append(kSidecarBytes - text.size() - 3, 'x');
      text += "\"}\n";
      kestrova::testing::write_file(folder + "/r" + std::to_string(i) + ".jpg.json", text);
    }
    // The callback has nothing to store and returns an empty Status. The outcome is kept in a flag
    // because a constructor has no benchmark state to report through; BM_ScanCommands looks at it
    // before its first call.
    registered = app.app().states().fs_core->register_allowed_directory(
                     folder, [](const std::string&, const kestrova::fs::DirectoryIdentity&) -> kestrova::Status {
                       return {};
                     }).has_value();
  }
  kestrova::testing::TestApp app;
  kestrova::testing::TempDir photos;
  std::string folder;
  bool registered = false;
};

// Built on first use and then shared, so the benchmarks read the same files and repeated calls of
// a benchmark function don't write 10,000 files again. Callers fetch it before their timed loop.
Fixture& fixture() {
  static Fixture f;
  return f;
}

std::vector<std::string> names_in(int dir) {
  std::vector<std::string> names;
  // Opening "." gives the listing a read position of its own. fdopendir takes over that descriptor
  // and closedir closes it, while the caller's dir stays open for the openat calls that follow.
  DIR* listing = ::fdopendir(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  while (const dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

void BM_RawListOpenRead(benchmark::State& state) {
  Fixture& f = fixture();
  char buffer[64 * 1024];
  for (auto _ : state) {
    UniqueFd dir(::open(f.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::size_t total = 0;
    for (const auto& name : names_in(dir.get())) {
      UniqueFd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_CLOEXEC));
      // A 2 KiB file fits the 64 KiB buffer, so each one costs two reads: one returning 2,048 and
      // one returning 0 for end of file.
      ssize_t n = 0;
      while ((n = ::read(file.get(), buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
    }
    if (total != kSidecars * kSidecarBytes) state.SkipWithError("raw loop read the wrong amount");
  }
}

void BM_OpenFileInOnce(benchmark::State& state) {
  Fixture& f = fixture();
  auto& fs = *f.app.app().states().fs_core;
  for (auto _ : state) {
    auto dir = fs.open_allowed_directory(f.folder);
    std::size_t total = 0;
    for (const auto& name : names_in(dir->get())) {
      auto file = fs.open_file_in(dir->get(), name);
      // A file that can't be opened or read adds nothing to the total, and the size check after
      // the loop then reports it.
      if (!file) continue;
      auto text = kestrova::receipts::read_receipt_data_bounded(std::move(*file));
      if (text) total += text->size();
    }
    if (total != kSidecars * kSidecarBytes) state.SkipWithError("open_file_in loop read the wrong amount");
  }
}

void BM_ScanCommands(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.registered) {
    state.SkipWithError("cannot register the photo folder");
    return;
  }
  for (auto _ : state) {
    auto begun = f.app.call("begin_receipt_metadata_scan", {{"directory", f.folder}});
    if (!begun.ok) {
      state.SkipWithError(begun.value.dump().c_str());
      break;
    }
    const std::string scan_id = begun.value.at("scanId");
    Json cursor = begun.value.at("cursor");
    std::size_t entries = 0;
    // Each page hands over the cursor for the next one; a cursor that is no longer a string marks
    // the end.
    while (cursor.is_string()) {
      auto page = f.app.call("read_receipt_metadata_page", {{"scanId", scan_id}, {"cursor", cursor}});
      // Leaving only the inner loop lets the scan still be closed, and the entry count below turns
      // the refused page into an error.
      if (!page.ok) break;
      entries += page.value.at("entries").size();
      cursor = page.value.at("nextCursor");
    }
    f.app.call("close_receipt_metadata_scan", {{"scanId", scan_id}});
    if (entries != kSidecars) {
      state.SkipWithError("the scan did not deliver every sidecar");
      break;
    }
  }
}

// Wall-clock time is used because CPU time would leave out waiting on the file system. The slower
// measures are fixed at two passes per repetition, six in all; here the library picks the count.
BENCHMARK(BM_RawListOpenRead)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenFileInOnce)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ScanCommands)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true);

// Keeps the console output and remembers each benchmark's median time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Replaces the default output options, which would add colour codes to the table.
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Single repetitions and the other aggregates are passed over, and a failed run leaves no
      // entry, so main can't build a ratio from it.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
        // The bare function name is the key because the full name also carries suffixes for
        // iterations, repetitions and real time, which main's lookups don't have.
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
  // Gives 0 for a benchmark that was filtered out or failed. Each ratio below needs both of its
  // sides above 0, which also rules out a division by zero.
  auto time_of = [&](const char* name) {
    auto it = reporter.times.find(name);
    return it == reporter.times.end() ? 0.0 : it->second;
  };
  const double raw = time_of("BM_RawListOpenRead");
  const double checked = time_of("BM_OpenFileInOnce");
  const double scan = time_of("BM_ScanCommands");
  if (raw > 0 && scan > 0) std::printf("scan of 10,000 sidecars / raw list, open and read (medians): %.2f\n", scan / raw);
  if (raw > 0 && checked > 0) std::printf("one checked open and read per sidecar / raw: %.2f\n", checked / raw);
  if (checked > 0 && scan > 0) std::printf("scan / one checked open and read per sidecar: %.2f\n", scan / checked);
  benchmark::Shutdown();
  return 0;
}
