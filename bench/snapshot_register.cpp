// Cost of the two bounded walks of the photo-snapshot store against the raw work under them,
// in the same run:
// - an unchanged register operation on a register of 10000 snapshots (read, strict reading,
//   invariants, comparison; no write) against reading the same file and parsing it as plain JSON;
// - the inventory of a folder of 1000 snapshots (listing, two opens, a shared lock and three
//   metadata reads per entry) against a listing with one metadata read per entry.
// Prints both ratios.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "fs/fs_core.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "receipts/write_sessions.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/snapshot_name.h"
#include "snapshots/snapshot_provenance.h"
#include "support/bench_reporter.h"
#include "support/temp_dir.h"

namespace {

using namespace kestrova;
using namespace kestrova::snapshots;

const std::string kHex = "0123456789abcdef0123456789abcdef";
constexpr std::uint64_t kRegisterSnapshots = 10000;
constexpr int kFolderSnapshots = 1000;

struct RegisterSetup {
  testing::TempDir tmp;
  std::string base = *fs::canonical_path(tmp.path().string());
  std::string folder = base + "/photos";
  std::string path = base + "/data/snapshot-provenance.json";
  std::shared_ptr<fs::FsCore> fs = fs::FsCore::create();
  std::unique_ptr<receipts::ReceiptWrites> writes;
  std::shared_ptr<SnapshotProvenance> provenance;
  fs::DirectoryIdentity identity;
  std::string write_id;

  RegisterSetup() {
    std::filesystem::create_directories(folder);
    identity = *fs::file_identity(fs::open_directory_nofollow(folder)->get());
    writes = std::move(*receipts::ReceiptWrites::create(*fs, base + "/data/native-locks/capture"));
    write_id = *writes->begin(std::nullopt);
    provenance = SnapshotProvenance::create(*fs, path);
    SnapshotProvenanceDocument document;
    document.sources.push_back({1, folder, identity, false});
    for (std::uint64_t i = 1; i <= kRegisterSnapshots; ++i) {
      document.snapshots.push_back({format_snapshot_name({"receipt-" + std::to_string(i), i}, kHex, ".jpg"),
                                    {"receipt-" + std::to_string(i), i}, 1,
                                    folder + "/receipt-" + std::to_string(i) + ".jpg.json",
                                    FileIdentity{2049, i, "1700000000000000000", "1700000000000000001", 123456},
                                    PublicationState::Published});
    }
    testing::write_file(path, *serialize_provenance_document(document));
  }
};

void BM_RawRegisterRead(benchmark::State& state) {
  RegisterSetup setup;
  for (auto _ : state) {
    std::string bytes = testing::read_file(setup.path);
    Json tree = Json::parse(bytes);
    benchmark::DoNotOptimize(tree);
  }
}

void BM_RegisterUnchanged(benchmark::State& state) {
  RegisterSetup setup;
  for (auto _ : state) {
    auto generation = setup.writes->with_write_lock(setup.write_id, [&](const receipts::WriteLockScope& scope) {
      return setup.provenance->register_source(scope, setup.folder, setup.identity);
    });
    if (!generation || *generation != 1) {
      state.SkipWithError("register operation failed");
      break;
    }
  }
}

struct FolderSetup {
  testing::TempDir tmp;
  std::shared_ptr<PhotoSnapshots> store = *PhotoSnapshots::create(tmp.path().string() + "/receipt-work");
  FolderSetup() {
    for (int i = 1; i <= kFolderSnapshots; ++i) {
      auto name = format_snapshot_name({"r", static_cast<std::uint64_t>(i)}, kHex, ".jpg");
      testing::write_file(store->root() + "/" + name, std::string(64, 'j'));
    }
  }
};

void BM_RawListing(benchmark::State& state) {
  FolderSetup setup;
  for (auto _ : state) {
    int fd = ::openat(setup.store->root_handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = ::fdopendir(fd);
    std::uint64_t total = 0;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      auto meta = fs::metadata_at(setup.store->root_handle(), entry->d_name);
      if (meta) total += meta->size;
    }
    ::closedir(dir);
    benchmark::DoNotOptimize(total);
  }
}

void BM_Inventory(benchmark::State& state) {
  FolderSetup setup;
  for (auto _ : state) {
    auto inventory = setup.store->list_processing_images(kInventoryLimit);
    if (!inventory || inventory->snapshotCount != kFolderSnapshots) {
      state.SkipWithError("inventory failed");
      break;
    }
  }
}

BENCHMARK(BM_RawRegisterRead)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RegisterUnchanged)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RawListing)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Inventory)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrova::testing::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("unchanged register operation / read and plain parse", "BM_RegisterUnchanged",
                       "BM_RawRegisterRead");
  reporter.print_ratio("inventory / listing with one metadata read per entry", "BM_Inventory", "BM_RawListing");
  benchmark::Shutdown();
  return 0;
}
