// Cost of the photo commands on a 4 MiB photo through the whole command path against the
// raw operation on the same bytes in the same run:
//   save_photo             vs create, write, fsync, rename, fsync folder by hand;
//   read_photo_bytes       vs open and read the file whole;
//   create_photo_snapshot  vs a plain copy into a new file with fsync.
// Each command is also measured as its work function on bytes already in memory (no
// argument extraction, lanes or answer), which is the storage side's own cost.
// The photo folder is six levels deep, as users keep them. Prints the ratios of the medians.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs/metadata.h"
#include "receipts/work_token.h"
#include "snapshots/photo_read.h"
#include "snapshots/photo_save.h"
#include "snapshots/snapshot_create.h"
#include "support/bench_reporter.h"
#include "support/bench_support.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace {

using kestrova::Json;
using kestrova::fs::UniqueFd;
namespace stdfs = std::filesystem;

using kestrova::testing::as_text;
constexpr std::size_t kPhotoBytes = kestrova::testing::kBenchPhotoBytes;
// Returns a new vector at each call, so the benchmarks call it before their timed loop.
std::vector<std::uint8_t> photo_bytes() { return kestrova::testing::bench_photo_bytes(); }

// An application with one allowed photo folder, six levels deep.
struct PhotoApp {
  // Must stay declared before folder, whose initialiser asks the app for its profile root; members
  // are initialised in declaration order.
  kestrova::testing::TestApp app;
  std::string folder = kestrova::testing::make_photo_folder(app.profile().root().path(), 6, "photos");

  kestrova::ManagedStates& states() { return app.app().states(); }
  // Has to succeed before a command or work function touches the folder. Each benchmark builds its
  // own PhotoApp and calls this once, outside the timing, and gives up with an error if
  // registration is refused.
  bool ready() {
    return states()
        .fs_core->register_allowed_directory(
            folder, [](const std::string&, const kestrova::fs::DirectoryIdentity&) -> kestrova::Status { return {}; })
        .has_value();
  }
};

void BM_RawDurableWrite(benchmark::State& state) {
  kestrova::testing::TempDir tmp;
  UniqueFd dir = kestrova::testing::open_bench_folder(tmp.path());
  const auto bytes = photo_bytes();
  for (auto _ : state) {
    // The same name is written every time, so the first iteration creates the file and later ones
    // replace it, as save_photo does below with overwrite set.
    if (!kestrova::testing::replace_durably_by_hand(dir.get(), "p.jpg", as_text(bytes))) {
      state.SkipWithError("raw sequence failed");
      break;
    }
  }
}

void BM_SavePhotoCommand(benchmark::State& state) {
  PhotoApp photo;
  if (!photo.ready()) return state.SkipWithError("cannot register the photo folder");
  // Built once, with the photo held as a binary value, so that filling the arguments isn't timed.
  // Overwrite is needed from the second iteration on, when p.jpg already exists.
  Json args = {{"path", photo.folder + "/p.jpg"}, {"bytes", Json::binary(photo_bytes())}, {"overwrite", true},
               {"diagnosticOperationId", "bench-save"}};
  for (auto _ : state) {
    auto answer = photo.app.call("save_photo", args);
    if (!answer.ok) {
      state.SkipWithError(answer.value.dump().c_str());
      break;
    }
  }
}

void BM_SavePhotoWork(benchmark::State& state) {
  PhotoApp photo;
  if (!photo.ready()) return state.SkipWithError("cannot register the photo folder");
  auto& states = photo.states();
  const auto bytes = photo_bytes();
  const std::string path = photo.folder + "/p.jpg";
  for (auto _ : state) {
    // Uses the app's own state objects, as the command does, but calls the function directly. The
    // difference from BM_SavePhotoCommand is therefore what the command path adds around the same
    // storage work.
    auto saved = kestrova::snapshots::save_photo(*states.fs_core, *states.photo_snapshots, *states.snapshot_provenance,
                                                 *states.receipt_writes, std::nullopt, path, bytes, true);
    // SkipWithError returns void, so returning its result both records the error and leaves the
    // timed loop.
    if (!saved) return state.SkipWithError(saved.error().message.c_str());
  }
}

void BM_RawRead(benchmark::State& state) {
  kestrova::testing::TempDir tmp;
  const auto bytes = photo_bytes();
  // Written once before the loop, like the files of the two read benchmarks below. Repeated reads
  // can thus come from the page cache, and the ratios then compare the handling of the bytes more
  // than the disk.
  kestrova::testing::write_file(tmp / "p.jpg", std::string(as_text(bytes)));
  const std::string path = (tmp / "p.jpg").string();
  for (auto _ : state) {
    if (!kestrova::testing::read_whole_by_hand(path, kPhotoBytes)) return state.SkipWithError("short read");
  }
}

void BM_ReadPhotoCommand(benchmark::State& state) {
  PhotoApp photo;
  if (!photo.ready()) return state.SkipWithError("cannot register the photo folder");
  const auto bytes = photo_bytes();
  kestrova::testing::write_file(photo.folder + "/p.jpg", std::string(as_text(bytes)));
  const Json args = {{"path", photo.folder + "/p.jpg"}, {"diagnosticOperationId", "bench-read"}};
  for (auto _ : state) {
    auto answer = photo.app.call("read_photo_bytes", args);
    // The order matters: get_binary throws on a value that isn't binary, so a refused answer has
    // to be caught by the first test.
    if (!answer.ok || answer.value.get_binary().size() != kPhotoBytes) {
      // A binary value here means the call succeeded with the wrong size; anything else is the
      // command's error, printed as JSON.
      state.SkipWithError(answer.value.is_binary() ? "short answer" : answer.value.dump().c_str());
      break;
    }
  }
}

void BM_ReadPhotoWork(benchmark::State& state) {
  PhotoApp photo;
  if (!photo.ready()) return state.SkipWithError("cannot register the photo folder");
  kestrova::testing::write_file(photo.folder + "/p.jpg", std::string(as_text(photo_bytes())));
  const std::string path = photo.folder + "/p.jpg";
  for (auto _ : state) {
    auto read = kestrova::snapshots::read_photo_bytes(*photo.states().fs_core, path);
    if (!read || read->size() != kPhotoBytes) return state.SkipWithError("read failed");
  }
}

void BM_RawCopyWithFsync(benchmark::State& state) {
  kestrova::testing::TempDir tmp;
  const auto bytes = photo_bytes();
  kestrova::testing::write_file(tmp / "p.jpg", std::string(as_text(bytes)));
  const std::string source = (tmp / "p.jpg").string();
  const std::string target = (tmp / "copy.jpg").string();
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    // Both descriptors belong to the loop body, so they are opened and closed again in every
    // iteration. At 64 KiB a time, a 4 MiB photo takes 64 reads with data and one more that
    // returns 0.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ssize_t n;
    while ((n = ::read(in.get(), buffer.data(), buffer.size())) > 0) {
      if (::write(out.get(), buffer.data(), static_cast<std::size_t>(n)) != n) break;
    }
    if (::fsync(out.get()) != 0) return state.SkipWithError("fsync failed");
    // O_EXCL makes the open fail if the copy is still there, so it has to go before the next
    // iteration. The removal is kept out of the timing because the snapshot benchmarks don't time
    // theirs either.
    state.PauseTiming();
    ::unlink(target.c_str());
    state.ResumeTiming();
  }
}

void BM_CreateSnapshotCommand(benchmark::State& state) {
  PhotoApp photo;
  if (!photo.ready()) return state.SkipWithError("cannot register the photo folder");
  const auto bytes = photo_bytes();
  kestrova::testing::write_file(photo.folder + "/p.jpg", std::string(as_text(bytes)));
  std::uint64_t revision = 1;
  for (auto _ : state) {
    // Unlike the save arguments these are rebuilt each time, since the revision goes up and no two
    // iterations of a run share a work token. They hold only a path and short values, so building
    // them costs little next to copying the photo.
    Json args = {{"sourcePath", photo.folder + "/p.jpg"},
                 {"token", {{"receiptId", "bench"}, {"contentRevision", revision++}}},
                 {"diagnosticOperationId", "bench-snapshot"}};
    auto answer = photo.app.call("create_photo_snapshot", args);
    if (!answer.ok) {
      state.SkipWithError(answer.value.dump().c_str());
      break;
    }
    // The answer is the new snapshot's path. Deleting it keeps the folder from growing by 4 MiB
    // per iteration, which would make later iterations run under other conditions than the first.
    state.PauseTiming();
    stdfs::remove(answer.value.get<std::string>());
    state.ResumeTiming();
  }
}

void BM_CreateSnapshotWork(benchmark::State& state) {
  PhotoApp photo;
  if (!photo.ready()) return state.SkipWithError("cannot register the photo folder");
  auto& states = photo.states();
  kestrova::testing::write_file(photo.folder + "/p.jpg", std::string(as_text(photo_bytes())));
  const std::string path = photo.folder + "/p.jpg";
  std::uint64_t revision = 1;
  for (auto _ : state) {
    // Same source, token sequence and untimed removal as in the command benchmark, so the two
    // differ only in the command path around this call.
    auto created = kestrova::snapshots::create_photo_snapshot(
        *states.photo_snapshots, *states.fs_core, *states.snapshot_provenance, *states.receipt_writes, std::nullopt,
        path, kestrova::receipts::WorkToken{"bench", revision++});
    if (!created) return state.SkipWithError(created.error().message.c_str());
    state.PauseTiming();
    stdfs::remove(*created);
    state.ResumeTiming();
  }
}

// fsync times vary with whatever else the disk does: compare medians of several repetitions.
#define PHOTO_BENCH(name) \
  BENCHMARK(name)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
// Registration order is run order: each raw operation runs just before the command and the work
// function compared with it, which keeps the disk's state similar for all three.
PHOTO_BENCH(BM_RawDurableWrite);
PHOTO_BENCH(BM_SavePhotoCommand);
PHOTO_BENCH(BM_SavePhotoWork);
PHOTO_BENCH(BM_RawRead);
PHOTO_BENCH(BM_ReadPhotoCommand);
PHOTO_BENCH(BM_ReadPhotoWork);
PHOTO_BENCH(BM_RawCopyWithFsync);
PHOTO_BENCH(BM_CreateSnapshotCommand);
PHOTO_BENCH(BM_CreateSnapshotWork);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrova::testing::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Arguments are the label, the measured side and the side it is divided by; the names must match
  // the registered functions. Read the rows in pairs: if the command came to 1.80 and the work to
  // 1.30, the command path would account for 0.50 of a raw write.
  reporter.print_ratio("save_photo / raw durable write", "BM_SavePhotoCommand", "BM_RawDurableWrite");
  reporter.print_ratio("save_photo work / raw durable write", "BM_SavePhotoWork", "BM_RawDurableWrite");
  reporter.print_ratio("read_photo_bytes / plain read", "BM_ReadPhotoCommand", "BM_RawRead");
  reporter.print_ratio("read_photo_bytes work / plain read", "BM_ReadPhotoWork", "BM_RawRead");
  reporter.print_ratio("create_photo_snapshot / plain copy with fsync", "BM_CreateSnapshotCommand",
                       "BM_RawCopyWithFsync");
  reporter.print_ratio("create_photo_snapshot work / plain copy with fsync", "BM_CreateSnapshotWork",
                       "BM_RawCopyWithFsync");
  benchmark::Shutdown();
  return 0;
}
