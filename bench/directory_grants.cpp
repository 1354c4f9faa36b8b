// Cost of one restore of 32 granted folders (read and check the grants file, re-identify
// every folder by handle, install the picker folders) in an application set up as the
// desktop shell sets it up, with its own protected folders and photo folders four to six
// levels deep, against the raw work in the same run: reading the file and, per folder,
// resolving its path, opening it and reading its statx. Prints the ratio.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fs/directory_grants.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "support/bench_reporter.h"
#include "support/bench_support.h"
#include "support/log_capture.h"
#include "support/test_app.h"

namespace {

namespace fs = kestrova::fs;
constexpr int kFolders = 32;

struct Profile {
  kestrova::testing::TestApp app;
  std::string data;
  std::vector<std::string> folders;
  fs::FsCore& core = *app.app().states().fs_core;
  fs::DirectoryGrants& grants = *app.app().states().directory_grants;

  Profile() {
    kestrova::testing::LogCapture::instance().keep_records(false);
    data = *fs::canonical_path((app.profile().root().path() / "data/com.tallmarsh.app").string());
    std::vector<fs::DirectoryGrant> list;
    for (int i = 0; i < kFolders; ++i) {
      folders.push_back(kestrova::testing::make_photo_folder(app.profile().root().path(), 4 + i % 3,
                                                             "folder-" + std::to_string(i)));
      auto held = fs::open_directory_nofollow(folders.back());
      list.push_back({folders.back(), *fs::file_identity(held->get())});
    }
    auto bytes = fs::write_grant_document(fs::GrantDocument{2, list});
    (void)grants.control_file().replace(*bytes);
  }
};

void BM_RawReopen(benchmark::State& state) {
  Profile profile;
  const std::string file = profile.data + "/directory-grants.json";
  std::string buffer(1 << 20, '\0');
  for (auto _ : state) {
    fs::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    benchmark::DoNotOptimize(::read(fd.get(), buffer.data(), buffer.size()));
    for (const auto& folder : profile.folders) {
      char* resolved = ::realpath(folder.c_str(), nullptr);
      fs::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct statx sx{};
      benchmark::DoNotOptimize(::statx(dir.get(), "", AT_EMPTY_PATH, STATX_BTIME, &sx));
      ::free(resolved);
    }
  }
}

void BM_Restore(benchmark::State& state) {
  Profile profile;
  for (auto _ : state) {
    if (auto ok = fs::restore_directory_grants(profile.grants, profile.core, {}); !ok) {
      state.SkipWithError("restore failed");
      break;
    }
  }
}

// One check of the whole protected table, as every access test runs it.
void BM_ProtectedCheck(benchmark::State& state) {
  Profile profile;
  for (auto _ : state) {
    if (!profile.core.protected_table()->lock_verified()) {
      state.SkipWithError("check failed");
      break;
    }
  }
}

BENCHMARK(BM_RawReopen)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Restore)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ProtectedCheck)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrova::testing::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("restore of " + std::to_string(kFolders) + " grants / raw read and reopen", "BM_Restore",
                       "BM_RawReopen");
  benchmark::Shutdown();
  return 0;
}
