// Cost of the two bounded walks of the photo-snapshot store against the raw work under them,
// in the same run:
// - an unchanged register operation on a register of 10000 snapshots (read, strict reading,
//   invariants, comparison; no write) against reading the same file and parsing it as plain JSON;
// - the inventory of a folder of 1000 snapshots (listing, two opens, a shared lock and three
//   metadata reads per entry) against a listing with one metadata read per entry.
// - the native work of one capture (save the photo, copy it for processing, commit the sidecar
//   naming the copy, commit the final recognition with the copy moved out) through the headless
//   host, after 3,000 earlier captures (each ending with its copy gone, see worn_profile)
//   against the same capture in an empty profile, repetitions interleaved at random;
// - one release of an unnamed copy in a folder of 10,000 recognised long receipts (10.7 KB
//   sidecars; the audit walks its 20,000 entries) against listing that folder and reading every
//   sidecar whole: after the folder changed (a full audit) and in a batch (the audit reused);
// - the capture lock while such releases run: its longest hold while the folder keeps changing,
//   and the longest save_photo of a second process during them against its median;
// - a second process's capture (save and commit) during the start-up reclamation report of
//   that folder against its median capture with no report running;
// - a commit in a profile holding 2,000 live copies (each named by a pending sidecar) against
//   the same commit in a profile holding none, repetitions interleaved at random;
// - the creation cost over 12,000 cycles of create, commit and release on one receipt
//   (KESTROVA_BENCH_CYCLES to change the count): the median of the last 100 creations against
//   the median of the first 100.
// Prints the ratios and the register's size after the 3,000 captures.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "fs/fs_core.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "receipts/write_sessions.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/snapshot_name.h"
#include "snapshots/snapshot_provenance.h"
#include "receipts/sidecar_samples.h"
#include "support/bench_reporter.h"
#include "support/host_session.h"
#include "support/long_receipts.h"
#include "support/provenance_files.h"
#include "support/temp_dir.h"

namespace {

using namespace kestrova;
using namespace kestrova::snapshots;
using kestrova::testing::HostSession;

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

// A profile driven through the headless host, whose receipts all live in its picture folder.
class CaptureProfile {
 public:
  CaptureProfile() { folder_ = host_.call("get_default_picture_directory")["ok"].get<std::string>(); }

  // One capture's native work; answers its copy's path, none on any failure.
  std::optional<std::string> capture(const std::vector<std::uint8_t>& photo) {
    const std::string receipt = "c-" + std::to_string(++captures_);
    const std::string path = folder_ + "/" + receipt + ".jpg";
    if (!host_.call("save_photo", {{"path", path}, {"bytes", Json::binary(photo)}, {"overwrite", false}})
             .contains("ok")) {
      return std::nullopt;
    }
    Json made = host_.call("create_photo_snapshot",
                           {{"sourcePath", path}, {"token", {{"receiptId", receipt}, {"contentRevision", 1}}}});
    if (!made["ok"].is_string()) return std::nullopt;
    Json text = Json::parse(std::string(receipts::testing::kMinimalWorkSidecar));
    text["work"]["receiptId"] = receipt;
    text["work"]["snapshotPath"] = made["ok"];
    if (!committed(host_.call("commit_receipt_metadata", {{"path", path + ".json"}, {"json", text.dump()}}))) {
      return std::nullopt;
    }
    text["work"]["metadataVersion"] = 2;
    text["work"]["snapshotPath"] = nullptr;
    text["work"]["ocr"]["status"] = "succeeded";
    text["work"]["ocr"]["provider"] = "windows-media-ocr";
    text["work"]["ocr"]["attempts"] = 1;
    if (!committed(host_.call("commit_receipt_metadata",
                              {{"path", path + ".json"}, {"json", text.dump()}, {"expectedVersion", 1}}))) {
      return std::nullopt;
    }
    return made["ok"].get<std::string>();
  }
  bool release(const std::string& snapshot) {
    return host_.call("release_photo_snapshot", {{"snapshotPath", snapshot}}).contains("ok");
  }
  HostSession& host() { return host_; }
  std::filesystem::path register_file() const {
    return profile_.path() / "data" / "com.tallmarsh.app" / "snapshot-provenance.json";
  }
  std::filesystem::path store_folder() const { return profile_.path() / "data" / "com.tallmarsh.app" / "receipt-work"; }
  const std::string& folder() const { return folder_; }
  const testing::TempDir& profile_dir() const { return profile_; }

 private:
  static bool committed(const Json& answer) { return answer.contains("ok") && answer["ok"]["status"] == "committed"; }

  testing::TempDir profile_;
  HostSession host_{profile_};
  std::string folder_;
  std::uint64_t captures_ = 0;
};

std::vector<std::uint8_t> photo_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

constexpr int kEarlierCaptures = 3000;
const std::vector<std::uint8_t> kCapturePhoto = photo_bytes(1 << 20);

CaptureProfile& empty_profile() {
  static CaptureProfile profile;
  return profile;
}

// Every 100th earlier copy, and the last, is released through `release_photo_snapshot`.
constexpr int kReleasedThroughCommandEvery = 100;

// Built once, on first use, outside the timed loops; with `build` false, only one built before.
// Every earlier capture is the same native work as the timed one (with a 64 KiB photo), and it
// ends with its copy gone. A release audits every sidecar of the folder, so releasing all 3,000
// through the command would make the history's cost grow with the square of its length (over
// half an hour): the others' copies are deleted from the store directly, after the final commit
// no longer names them, and the next creation retires their register entries as it does for any
// copy proven gone. The profile then holds what 3,000 released captures leave: 3,000 photos and
// final sidecars, an empty store and a register with no snapshot entry (checked).
CaptureProfile* worn_profile(bool build = true) {
  static std::unique_ptr<CaptureProfile> profile;
  static bool built = false;
  if (!built && build) {
    built = true;
    profile = std::make_unique<CaptureProfile>();
    const auto started = std::chrono::steady_clock::now();
    const auto history = photo_bytes(64 * 1024);
    for (int i = 1; i <= kEarlierCaptures; ++i) {
      auto copy = profile->capture(history);
      const bool through_command = i % kReleasedThroughCommandEvery == 0 || i == kEarlierCaptures;
      std::error_code removed;
      if (!copy || !(through_command ? profile->release(*copy) : std::filesystem::remove(*copy, removed))) {
        std::fprintf(stderr, "earlier capture %d failed\n", i);
        profile.reset();
        return nullptr;
      }
    }
    Json document = testing::register_json(profile->register_file());
    if (!document["snapshots"].empty() || !std::filesystem::is_empty(profile->store_folder())) {
      std::fprintf(stderr, "the earlier captures left copies or register entries behind\n");
      profile.reset();
      return nullptr;
    }
    std::printf("history of %d captures built in %.0f s\n", kEarlierCaptures,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  return profile.get();
}

void run_captures(benchmark::State& state, CaptureProfile* profile) {
  if (profile == nullptr) return state.SkipWithError("the earlier captures failed");
  for (auto _ : state) {
    auto copy = profile->capture(kCapturePhoto);
    state.PauseTiming();
    if (!copy || !profile->release(*copy)) {
      state.SkipWithError("capture failed");
      break;
    }
    state.ResumeTiming();
  }
}

void BM_CaptureInEmptyProfile(benchmark::State& state) { run_captures(state, &empty_profile()); }
void BM_CaptureAfter3000Captures(benchmark::State& state) { run_captures(state, worn_profile()); }

constexpr int kFolderReceipts = 10'000;

// A profile whose picture folder holds 10,000 settled receipts (a small photo and a final
// sidecar each), laid down directly: the audit reads only what is on disk.
CaptureProfile& full_folder_profile() {
  static CaptureProfile profile;
  static bool filled = false;
  if (!filled) {
    filled = true;
    for (int i = 1; i <= kFolderReceipts; ++i) {
      const std::string name = profile.folder() + "/r-" + std::to_string(i) + ".jpg";
      testing::write_file(name, "photo");
      testing::write_file(name + ".json", testing::recognised_long_sidecar("r-" + std::to_string(i)));
    }
  }
  return profile;
}

// The raw work under a release's audit: list the folder, read every sidecar whole.
void BM_RawSidecarReads(benchmark::State& state) {
  const std::string folder = full_folder_profile().folder();
  for (auto _ : state) {
    DIR* dir = ::opendir(folder.c_str());
    std::uint64_t sidecars = 0;
    std::uint64_t bytes = 0;
    char chunk[65536];
    while (const dirent* entry = ::readdir(dir)) {
      if (!std::string_view(entry->d_name).ends_with(".json")) continue;
      int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC);
      for (ssize_t n; fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0;) bytes += static_cast<std::uint64_t>(n);
      if (fd >= 0) ::close(fd);
      ++sidecars;
    }
    ::closedir(dir);
    if (sidecars != kFolderReceipts) return state.SkipWithError("the folder lost sidecars");
    benchmark::DoNotOptimize(bytes);
  }
}

// One release of an unnamed copy in that folder: the audit walks 20,000 entries.
void BM_ReleaseInFullFolder(benchmark::State& state) {
  CaptureProfile& profile = full_folder_profile();
  const Json args = {{"sourcePath", profile.folder() + "/r-1.jpg"}, {"token", {{"receiptId", "r-1"}, {"contentRevision", 1}}}};
  for (auto _ : state) {
    state.PauseTiming();
    Json made = profile.host().call("create_photo_snapshot", args);
    state.ResumeTiming();
    if (!made["ok"].is_string() || !profile.release(made["ok"].get<std::string>())) {
      return state.SkipWithError("the release in the full folder failed");
    }
  }
}

// The same release after something changed in the folder (a file added and removed), so no
// earlier audit can be reused.
void BM_ReleaseAfterFolderChange(benchmark::State& state) {
  CaptureProfile& profile = full_folder_profile();
  const Json args = {{"sourcePath", profile.folder() + "/r-1.jpg"}, {"token", {{"receiptId", "r-1"}, {"contentRevision", 1}}}};
  for (auto _ : state) {
    state.PauseTiming();
    Json made = profile.host().call("create_photo_snapshot", args);
    testing::write_file(profile.folder() + "/touch.tmp", "x");
    std::filesystem::remove(profile.folder() + "/touch.tmp");
    state.ResumeTiming();
    if (!made["ok"].is_string() || !profile.release(made["ok"].get<std::string>())) {
      return state.SkipWithError("the release in the full folder failed");
    }
  }
}

double median_ms(std::vector<double> values);

// Watches the capture lock from outside without ever taking it: every millisecond it asks the
// kernel whether an exclusive lock could be placed (F_OFD_GETLK), and keeps the longest stretch
// in which it could not. Taking the lock to test it would itself hold the lock out of reach of
// the processes measured.
class CaptureLockProbe {
 public:
  explicit CaptureLockProbe(const std::filesystem::path& lock_file)
      : fd_(::open(lock_file.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~CaptureLockProbe() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool usable() const { return fd_ >= 0; }
  void start() {
    longest_ms_ = 0;
    running_ = true;
    thread_ = std::thread([this] { watch(); });
  }
  void stop() {
    running_ = false;
    thread_.join();
  }
  double longest_ms() const { return longest_ms_; }

 private:
  bool held() const {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return ::fcntl(fd_, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  }
  void watch() {
    std::optional<std::chrono::steady_clock::time_point> held_since;
    while (running_) {
      const auto now = std::chrono::steady_clock::now();
      if (held()) {
        if (!held_since) held_since = now;
        longest_ms_ = std::max(longest_ms_, std::chrono::duration<double, std::milli>(now - *held_since).count());
      } else {
        held_since.reset();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  int fd_ = -1;
  std::atomic<bool> running_{false};
  double longest_ms_ = 0;
  std::thread thread_;
};

// Five copies of the full folder made, then released one by one, each after a folder change
// so that each walks the folder, while `beside` runs; `probe`, when given, watches only the
// releases. True when all five were released.
template <class Beside>
bool release_five_beside(CaptureProfile& profile, Beside beside, CaptureLockProbe* probe = nullptr) {
  const Json args = {{"sourcePath", profile.folder() + "/r-1.jpg"}, {"token", {{"receiptId", "r-1"}, {"contentRevision", 1}}}};
  std::vector<std::string> copies;
  for (int i = 0; i < 5; ++i) {
    Json made = profile.host().call("create_photo_snapshot", args);
    if (!made["ok"].is_string()) return false;
    copies.push_back(made["ok"].get<std::string>());
  }
  std::atomic<bool> releasing{true};
  std::thread other([&] {
    for (int round = 0; releasing; ++round) beside(round);
  });
  if (probe != nullptr) probe->start();
  int released = 0;
  for (const std::string& copy : copies) {
    testing::write_file(profile.folder() + "/touch.tmp", "x");
    std::filesystem::remove(profile.folder() + "/touch.tmp");
    if (profile.release(copy)) ++released;
  }
  if (probe != nullptr) probe->stop();
  releasing = false;
  other.join();
  return released == 5;
}

// The capture lock while copies of the full folder are released:
// - its longest hold during the releases, seen by the probe, while another writer (with no
//   lock, like a file manager) keeps adding receipts to the folder, so that every release's
//   locked step finds the folder changed since its walk and re-checks it; the releasing
//   process is then the only one that takes the lock;
// - a second process saving a photo into the folder over and over during the releases: its
//   longest save against its median save with no release running (every save must succeed).
void BM_CaptureLockDuringReleases(benchmark::State& state) {
  CaptureProfile& profile = full_folder_profile();
  CaptureLockProbe probe(profile.profile_dir().path() / "data" / "com.tallmarsh.app" / "native-locks" / "capture" /
                         "metadata.lock");
  if (!probe.usable()) return state.SkipWithError("the capture lock file could not be opened");
  const std::string settled = testing::recognised_long_sidecar("beside");
  for (auto _ : state) {
    std::vector<std::string> added;
    const bool released_beside_writer = release_five_beside(profile, [&](int round) {
      const std::string name = profile.folder() + "/beside-" + std::to_string(round) + ".jpg";
      testing::write_file(name, "photo");
      testing::write_file(name + ".json", settled);
      added.push_back(name);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }, &probe);
    const double lock_held = probe.longest_ms();
    for (const std::string& name : added) {
      std::filesystem::remove(name);
      std::filesystem::remove(name + ".json");
    }

    HostSession second(profile.profile_dir());
    const Json save = {{"path", profile.folder() + "/second.jpg"},
                       {"bytes", Json::binary(std::vector<std::uint8_t>(4096, 1))},
                       {"overwrite", true}};
    auto timed_save = [&] {
      const auto started = std::chrono::steady_clock::now();
      Json answer = second.call("save_photo", save);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      return answer.contains("ok") ? ms : -1.0;
    };
    std::vector<double> quiet;
    for (int i = 0; i < 30; ++i) quiet.push_back(timed_save());
    std::vector<double> during;
    const bool released_beside_saves = release_five_beside(profile, [&](int) { during.push_back(timed_save()); });
    const auto failed_saves = std::ranges::count(during, -1.0) + std::ranges::count(quiet, -1.0);
    if (!released_beside_writer || !released_beside_saves || failed_saves > 0 || during.empty()) {
      std::fprintf(stderr, "releases beside the writer %s, beside the saves %s; %lld failed saves of %zu\n",
                   released_beside_writer ? "ok" : "failed", released_beside_saves ? "ok" : "failed",
                   static_cast<long long>(failed_saves), quiet.size() + during.size());
      return state.SkipWithError("a release or a save failed");
    }
    const double longest = *std::ranges::max_element(during);
    state.counters["lock_held_ms"] = lock_held;
    state.counters["saves_during"] = static_cast<double>(during.size());
    state.counters["quiet_median_ms"] = median_ms(quiet);
    state.counters["quiet_longest_ms"] = *std::ranges::max_element(quiet);
    state.counters["longest_during_ms"] = longest;
    std::printf("capture lock held at most %.1f ms during 5 releases beside a writer adding %zu receipts\n",
                lock_held, added.size());
    std::printf("second process's save_photo: median %.2f ms and longest %.2f ms of %zu without releases, longest "
                "%.2f ms of %zu during 5 releases\n", median_ms(quiet), *std::ranges::max_element(quiet), quiet.size(),
                longest, during.size());
  }
}

// A second window's capture during the start-up reclamation of the full folder: a host just
// started asks the report (the page's first ask, so no audit is kept yet and every folder is
// read) while a second process saves a photo and commits its sidecar into the folder over and
// over (into a folder inside it: the full folder takes no more receipts). Its longest capture
// during the report against its median with no report running; and
// the capture lock's longest hold seen by the probe. Every capture must succeed.
void BM_CaptureDuringStartupReclamation(benchmark::State& state) {
  CaptureProfile& profile = full_folder_profile();
  CaptureLockProbe probe(profile.profile_dir().path() / "data" / "com.tallmarsh.app" / "native-locks" / "capture" /
                         "metadata.lock");
  if (!probe.usable()) return state.SkipWithError("the capture lock file could not be opened");
  int made = 0;
  for (auto _ : state) {
    HostSession second(profile.profile_dir());
    // The full folder holds as many receipts as a folder may: the second window captures into
    // a folder of its own inside it, behind the same capture lock.
    Json window_folder = second.call("ensure_directory", {{"path", profile.folder() + "/window"}});
    if (!window_folder["ok"].is_string()) return state.SkipWithError("the second window's folder could not be made");
    std::vector<std::string> written;
    auto timed_capture = [&] {
      const std::string receipt = "window-" + std::to_string(++made);
      const std::string photo = window_folder["ok"].get<std::string>() + "/" + receipt + ".jpg";
      const auto started = std::chrono::steady_clock::now();
      Json saved = second.call("save_photo", {{"path", photo}, {"bytes", Json::binary(photo_bytes(4096))}, {"overwrite", false}});
      Json text = Json::parse(std::string(receipts::testing::kMinimalWorkSidecar));
      text["work"]["receiptId"] = receipt;
      Json committed = second.call("commit_receipt_metadata", {{"path", photo + ".json"}, {"json", text.dump()}});
      const bool ok = saved.contains("ok") && committed.contains("ok");
      if (!ok) std::fprintf(stderr, "capture %s: %s %s\n", receipt.c_str(), saved.dump().c_str(), committed.dump().c_str());
      written.push_back(photo);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      return ok ? ms : -1.0;
    };
    std::vector<double> quiet;
    for (int i = 0; i < 20; ++i) quiet.push_back(timed_capture());

    HostSession starting(profile.profile_dir());
    starting.call("get_default_picture_directory");
    std::atomic<bool> reporting{true};
    Json report;
    double report_ms = 0;
    probe.start();
    std::thread reporter([&] {
      const auto started = std::chrono::steady_clock::now();
      report = starting.call("get_native_snapshot_reclamation_report");
      report_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      reporting = false;
    });
    std::vector<double> during;
    while (reporting) during.push_back(timed_capture());
    reporter.join();
    probe.stop();
    for (const std::string& photo : written) {
      std::filesystem::remove(photo);
      std::filesystem::remove(photo + ".json");
    }
    const auto failed = std::ranges::count(during, -1.0) + std::ranges::count(quiet, -1.0);
    if (!report.contains("ok") || failed > 0 || during.empty()) {
      std::fprintf(stderr, "report %s; %lld failed captures\n", report.dump().substr(0, 300).c_str(),
                   static_cast<long long>(failed));
      return state.SkipWithError("the report or a capture failed");
    }
    const double median = median_ms(quiet);
    const double longest = *std::ranges::max_element(during);
    state.counters["report_ms"] = report_ms;
    state.counters["quiet_median_ms"] = median;
    state.counters["longest_during_ms"] = longest;
    state.counters["wait_ms"] = longest - median;
    state.counters["lock_held_ms"] = probe.longest_ms();
    std::printf("start-up reclamation of %d receipts: %.0f ms, %zu captures of a second process beside it, longest "
                "%.1f ms against a median of %.1f ms without it (waited %.1f ms); capture lock held at most %.1f ms; "
                "sidecars read %s, issues %s\n",
                kFolderReceipts, report_ms, during.size(), longest, median, longest - median, probe.longest_ms(),
                report["ok"]["scannedDocuments"].dump().c_str(), report["ok"]["issues"].dump().c_str());
  }
}

constexpr int kLiveCopies = 2000;

// A profile whose register holds `live` copies, each named by a pending sidecar, and one
// receipt whose sidecar the timed commits rewrite.
struct CommitProfile {
  explicit CommitProfile(int live) {
    const std::string photo = profile.folder() + "/live.jpg";
    profile.host().call("save_photo", {{"path", photo}, {"bytes", Json::binary(photo_bytes(4096))}, {"overwrite", false}});
    for (int i = 1; i <= live; ++i) {
      const std::string receipt = "live-" + std::to_string(i);
      const std::string source = profile.folder() + "/" + receipt + ".jpg";
      std::filesystem::copy_file(photo, source);
      Json made = profile.host().call("create_photo_snapshot",
                                      {{"sourcePath", source}, {"token", {{"receiptId", receipt}, {"contentRevision", 1}}}});
      Json text = Json::parse(std::string(receipts::testing::kMinimalWorkSidecar));
      text["work"]["receiptId"] = receipt;
      text["work"]["snapshotPath"] = made["ok"];
      if (!profile.host().call("commit_receipt_metadata", {{"path", source + ".json"}, {"json", text.dump()}}).contains("ok")) {
        ok = false;
        return;
      }
    }
    target = profile.folder() + "/timed.jpg";
    std::filesystem::copy_file(photo, target);
    Json made = profile.host().call("create_photo_snapshot",
                                    {{"sourcePath", target}, {"token", {{"receiptId", "timed"}, {"contentRevision", 1}}}});
    copy = made["ok"];
  }
  bool commit() {
    Json text = Json::parse(std::string(receipts::testing::kMinimalWorkSidecar));
    text["work"]["receiptId"] = "timed";
    text["work"]["metadataVersion"] = ++version;
    text["work"]["snapshotPath"] = copy;
    Json args = {{"path", target + ".json"}, {"json", text.dump()}};
    if (version > 1) args["expectedVersion"] = version - 1;
    return profile.host().call("commit_receipt_metadata", args).contains("ok");
  }
  CaptureProfile profile;
  std::string target;
  Json copy;
  std::uint64_t version = 0;
  bool ok = true;
};

void run_commits(benchmark::State& state, CommitProfile& profile) {
  if (!profile.ok) return state.SkipWithError("the live copies could not be made");
  for (auto _ : state) {
    if (!profile.commit()) return state.SkipWithError("commit failed");
  }
}

void BM_CommitWithNoLiveCopy(benchmark::State& state) {
  static CommitProfile profile(0);
  run_commits(state, profile);
}
void BM_CommitWith2000LiveCopies(benchmark::State& state) {
  static CommitProfile profile(kLiveCopies);
  run_commits(state, profile);
}

double median_ms(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Creation cost across many cycles on one receipt: nothing a cycle leaves may make the next
// one dearer.
void BM_CreationOverCycles(benchmark::State& state) {
  const char* count_text = std::getenv("KESTROVA_BENCH_CYCLES");
  const int cycles = count_text != nullptr ? std::atoi(count_text) : 12000;
  constexpr int kWindow = 100;
  for (auto _ : state) {
    CaptureProfile profile;
    std::optional<std::string> previous;
    std::vector<double> creations;
    const auto photo = photo_bytes(256 * 1024);
    const std::string folder = profile.host().call("get_default_picture_directory")["ok"].get<std::string>();
    const std::string path = folder + "/cycle.jpg";
    profile.host().call("save_photo", {{"path", path}, {"bytes", Json::binary(photo)}, {"overwrite", false}});
    for (int cycle = 1; cycle <= cycles; ++cycle) {
      const auto started = std::chrono::steady_clock::now();
      Json made = profile.host().call("create_photo_snapshot",
                                      {{"sourcePath", path}, {"token", {{"receiptId", "r"}, {"contentRevision", 1}}}});
      creations.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      if (!made["ok"].is_string()) return state.SkipWithError(("creation failed in cycle " + std::to_string(cycle)).c_str());
      Json text = Json::parse(std::string(receipts::testing::kMinimalWorkSidecar));
      text["work"]["metadataVersion"] = cycle;
      text["work"]["snapshotPath"] = made["ok"];
      Json args = {{"path", path + ".json"}, {"json", text.dump()}};
      if (cycle > 1) args["expectedVersion"] = cycle - 1;
      if (!profile.host().call("commit_receipt_metadata", args).contains("ok")) {
        return state.SkipWithError("commit failed");
      }
      if (previous && !profile.release(*previous)) return state.SkipWithError("release failed");
      previous = made["ok"].get<std::string>();
    }
    const double first = median_ms({creations.begin(), creations.begin() + std::min<int>(kWindow, cycles)});
    const double last = median_ms({creations.end() - std::min<int>(kWindow, cycles), creations.end()});
    state.counters["first_ms"] = first;
    state.counters["last_ms"] = last;
    state.counters["register_bytes"] = static_cast<double>(testing::register_bytes(profile.register_file()));
    std::printf("creation over %d cycles: first %d median %.2f ms, last %d median %.2f ms: %.2f\n", cycles, kWindow,
                first, kWindow, last, first > 0 ? last / first : 0.0);
  }
}

BENCHMARK(BM_RawRegisterRead)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RegisterUnchanged)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RawListing)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Inventory)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CaptureInEmptyProfile)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_CaptureAfter3000Captures)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_RawSidecarReads)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReleaseInFullFolder)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReleaseAfterFolderChange)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CaptureLockDuringReleases)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CaptureDuringStartupReclamation)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CommitWithNoLiveCopy)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_CommitWith2000LiveCopies)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_CreationOverCycles)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // The two profiles' repetitions alternate at random, so a change of the machine's load
  // falls on both.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  kestrova::testing::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("unchanged register operation / read and plain parse", "BM_RegisterUnchanged",
                       "BM_RawRegisterRead");
  reporter.print_ratio("inventory / listing with one metadata read per entry", "BM_Inventory", "BM_RawListing");
  reporter.print_ratio("capture after 3000 captures / capture in an empty profile", "BM_CaptureAfter3000Captures",
                       "BM_CaptureInEmptyProfile");
  reporter.print_ratio("release in a batch, folder of 10000 long receipts / listing and reading its sidecars",
                       "BM_ReleaseInFullFolder", "BM_RawSidecarReads");
  reporter.print_ratio("release after a folder change, 10000 long receipts / listing and reading its sidecars",
                       "BM_ReleaseAfterFolderChange", "BM_RawSidecarReads");
  reporter.print_ratio("commit with 2000 live copies / commit with none", "BM_CommitWith2000LiveCopies",
                       "BM_CommitWithNoLiveCopy");
  if (CaptureProfile* worn = worn_profile(/*build=*/false); worn != nullptr && std::filesystem::exists(worn->register_file())) {
    Json document = testing::register_json(worn->register_file());
    std::printf("register after %d captures: %zu bytes, %zu snapshot entries, %zu sources\n", kEarlierCaptures,
                static_cast<std::size_t>(testing::register_bytes(worn->register_file())),
                document["snapshots"].size(), document["sources"].size());
  }
  benchmark::Shutdown();
  return 0;
}
