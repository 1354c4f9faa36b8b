// Cost of one restore of 32 granted folders (read and check the grants file, re-identify
// every folder by handle, install the picker folders) against the raw work in the same run:
// reading the file and, per folder, resolving its path, opening it and reading its statx.
// Prints the ratio.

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
#include "support/temp_dir.h"

namespace {

namespace fs = kestrova::fs;
constexpr int kFolders = 32;

struct Profile {
  kestrova::testing::TempDir tmp;
  std::string data;
  std::vector<std::string> folders;
  std::shared_ptr<fs::FsCore> core = fs::FsCore::create();
  std::unique_ptr<fs::DirectoryGrants> grants;

  Profile() {
    const std::string root = *fs::canonical_path(tmp.path().string());
    data = root + "/data";
    std::filesystem::create_directories(data);
    (void)core->protect_directory(data);
    grants = std::make_unique<fs::DirectoryGrants>(*core, data + "/directory-grants.json");
    std::vector<fs::DirectoryGrant> list;
    for (int i = 0; i < kFolders; ++i) {
      folders.push_back(root + "/photos/folder-" + std::to_string(i));
      std::filesystem::create_directories(folders.back());
      auto held = fs::open_directory_nofollow(folders.back());
      list.push_back({folders.back(), *fs::file_identity(held->get())});
    }
    auto bytes = fs::write_grant_document(fs::GrantDocument{2, list});
    (void)grants->control_file().replace(*bytes);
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
    if (auto ok = fs::restore_directory_grants(*profile.grants, *profile.core, {}); !ok) {
      state.SkipWithError("restore failed");
      break;
    }
  }
}

BENCHMARK(BM_RawReopen)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Restore)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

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
