#include "app/app.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/app_folders.h"
#include "app/default_photo_folders.h"
#include "core/error_codes.h"
#include "fs/handle_open.h"
#include "fs/settings_store.h"
#include "log/emit.h"
#include "log/log_folder.h"
#include "log/runtime_log.h"
#include "platform/system_secret_store.h"
#include "snapshots/photo_snapshots.h"
#include "snapshots/register_recovery.h"
#include "snapshots/snapshot_provenance.h"

namespace kestrova {
namespace {

constexpr auto kDrainLimit = std::chrono::seconds(15);
constexpr auto kDrainFlush = std::chrono::milliseconds(250);
constexpr auto kSetupFlush = std::chrono::milliseconds(1000);

log::Event stage_record(std::string_view event, std::string_view phase, std::string_view stage) {
  return log::Event(event, phase).with_stage(stage);
}

// A register damaged since the last run (it refused every change then) is set aside and
// rebuilt before any folder is recorded in it, so that it never keeps the user from saving.
// What happened goes to the runtime log either way.
void rebuild_damaged_register(ManagedStates& states) {
  auto rebuilt = states.receipt_writes->with_write_lock(
      std::nullopt, [&](const receipts::WriteLockScope& scope) -> Result<std::optional<snapshots::RegisterRebuild>> {
        return snapshots::rebuild_damaged_register(*states.fs_core, *states.snapshot_provenance, scope);
      });
  if (!rebuilt) {
    log::emit_event(stage_record("recovery", "failure", "snapshot_register").with_error_code(rebuilt.error().code));
    return;
  }
  if (!*rebuilt) return;
  log::Event record = stage_record("recovery", "recovered", "snapshot_register").with_error_code(codes::kStorageUnavailable);
  record.metrics = log::Metrics{{"value", static_cast<double>((*rebuilt)->keptEntries)}};
  log::emit_event(std::move(record));
}

}  // namespace

bool drain_native_work(App& app, std::chrono::steady_clock::duration limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  ocr::OcrJobs* jobs = app.states().ocr_jobs.get();
  if (jobs && !jobs->wait_idle_until(deadline)) return false;

  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
  };
  auto done = std::make_shared<Done>();
  ocr::PaddleOcrWorker* worker = app.states().paddle_worker.get();
  app.blocking().spawn([worker, done] {
    if (worker) worker->shutdown();
    std::lock_guard lock(done->mutex);
    done->finished = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mutex);
  return done->cv.wait_until(lock, deadline, [&] { return done->finished; });
}

App::App() = default;

App::~App() {
  tasks_.shutdown();
  blocking_.shutdown();
}

bool App::request_exit(std::optional<int> code) {
  if (exit_allowed_->load()) {
    if (exit_loop_) exit_loop_(code.value_or(0));
    return true;
  }
  if (!drain_started_->exchange(true)) {
    if (auto* jobs = states_.ocr_jobs.get()) jobs->close();
    start_drain(code.value_or(0));
  }
  return false;
}

void App::set_folder_chooser(FolderChooser chooser) {
  std::lock_guard lock(chooser_mutex_);
  folder_chooser_ = std::move(chooser);
}

App::FolderChooser App::folder_chooser() const {
  std::lock_guard lock(chooser_mutex_);
  return folder_chooser_;
}

void App::start_drain(int code) {
  tasks_.post([this, code] {
    log::emit_event(stage_record("shutdown", "start", "native_drain"));
    bool finished = drain_native_work(*this, kDrainLimit);
    log::emit_event(stage_record("shutdown", finished ? "success" : "timeout", "native_drain"));
    log::flush_runtime_log(kDrainFlush);
    exit_allowed_->store(true);
    request_exit(code);
  });
}

std::string describe(const CommandError& error) { return error.code + ": " + error.message; }

std::expected<void, std::string> setup_app(App& app) {
  app.states().updater = update::make_updater_plugin();
  app.states().resources = std::make_unique<ResourceTable>();
  TRY(log::init_runtime_log());
  log::emit_event(stage_record("startup", "start", "native_setup"));
  log::flush_runtime_log(kSetupFlush);

  ManagedStates& states = app.states();
  auto fs = fs::FsCore::create();

  auto data = application_data_folder();
  if (!data) return std::unexpected("the application data folder cannot be resolved (HOME / XDG_DATA_HOME)");
  auto local = local_application_data_folder();
  if (!local) return std::unexpected("the local application data folder cannot be resolved (HOME / XDG_STATE_HOME)");

  std::string test_video = (*local / "test_video").string();
  if (auto made = fs::open_or_create_directory_chain(test_video, /*create=*/true); !made) {
    return std::unexpected("cannot create " + test_video);
  }
  TRY(map_error(fs->protect_directory(test_video), describe));
  TRY(map_error(fs->protect_directory(log::log_directory().string()), describe));
  TRY(map_error(fs->protect_directory(data->string()), describe));
  // The former identity's folder belongs to the former program: it may appear while this one
  // runs, and a protected folder that appears after its registration stops all storage. So it
  // is reserved (refused by path, never verified) whether it exists or not, and protected here
  // only when it exists; one that appears later is protected by the settings commands when
  // they first meet it (protect_former_settings_folder).
  if (auto former = fs::legacy_settings_path((*data / "settings.json").string())) {
    auto former_folder = std::filesystem::path(*former).parent_path();
    TRY(map_error(fs->reserve_directory(former_folder.string()), describe));
    TRY(map_error(fs->protect_existing_directory(former_folder.string()), describe));
  }
  std::string receipt_work = (*data / "receipt-work").string();
  auto photo_snapshots = TRY(map_error(snapshots::PhotoSnapshots::create(receipt_work), describe));
  // The data folder exists from here on, so protecting it again binds it by handle.
  TRY(map_error(fs->protect_directory(data->string()), describe));
  TRY(map_error(fs->protect_directory(receipt_work), describe));

  // The grants file is not read here: every ensure_directory restores the grants.
  states.directory_grants = std::make_unique<fs::DirectoryGrants>(*fs, (*data / "directory-grants.json").string());

  auto sidecar_lock = TRY(map_error(fs::NativeLockDirectory::open(*fs, (*data / "native-locks").string()), describe));
  auto writes =
      TRY(map_error(receipts::ReceiptWrites::create(*fs, (*data / "native-locks/capture").string()), describe));
  auto scans =
      TRY(map_error(receipts::ReceiptMetadataScans::create(*fs, (*data / "metadata-scans").string()), describe));
  // The register is bound to its file here; it is first read by the first folder it records.
  auto provenance = snapshots::SnapshotProvenance::create(*fs, (*data / snapshots::kProvenanceFileName).string());

  states.snapshot_provenance = std::move(provenance);
  states.photo_snapshots = std::move(photo_snapshots);
  states.release_audits = std::make_unique<snapshots::ReleaseAudits>();
  states.fs_core = std::move(fs);
  states.receipt_metadata = std::move(sidecar_lock);
  states.receipt_writes = std::move(writes);
  states.receipt_metadata_scans = std::move(scans);

  rebuild_damaged_register(states);
  // A refused default folder is only left unregistered; start-up goes on.
  if (auto pictures = pictures_folder()) register_default_photo_directories(states, *pictures);

  states.native_io = std::make_unique<NativeIo>();
  states.paddle_worker = std::make_unique<ocr::PaddleOcrWorker>(ocr::executable_folder());
  states.ocr_jobs = ocr::OcrJobs::create();
  states.spare_ocr_worker = std::make_unique<ocr::SpareOcrWorker>();
  states.credentials = std::make_unique<upload::CredentialManager>(std::make_shared<platform::SystemSecretStore>());
  states.upload_client = TRY(map_error(upload::build_upload_client(), describe));

  log::emit_event(stage_record("startup", "success", "native_setup"));
  return {};
}

}  // namespace kestrova
