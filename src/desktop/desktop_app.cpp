#include "desktop/desktop_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "platform/app_folders.h"
#include "desktop/context_thread.h"
#include "platform/desktop_folders.h"
#include "desktop/folder_picker.h"
#include "platform/fatal.h"
#include "desktop/generated_assets.h"
#include "desktop/local_file_protocol.h"
#include "desktop/main_window.h"
#include "desktop/navigation_policy.h"
#include "desktop/test_hook.h"
#include "log/runtime_log.h"
#include "platform/single_instance.h"
#include "update/updater_plugin.h"

namespace kestrova::platform {
namespace {

// The event loop's end with the code that the drain finally asked for.
struct LoopExit {
  int* target;
  int code;
};

gboolean quit_loop(gpointer data) {
  auto* exit = static_cast<LoopExit*>(data);
  *exit->target = exit->code;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// SIGTERM and SIGINT are exit requests from the program's first moment: GLib's handler only
// notes a signal, and the main loop hands it on. One that comes before the application is
// set up waits for the setup, so that every request ends with the drain and its exit code.
class ExitSignals {
 public:
  ExitSignals() {
    g_unix_signal_add(SIGTERM, &ExitSignals::on_signal, this);
    g_unix_signal_add(SIGINT, &ExitSignals::on_signal, this);
  }

  // Main thread, once `app` is set up (its exit loop set); a request noted before goes on now.
  void attach(App& app) {
    app_ = &app;
    if (pending_) app.request_exit(std::nullopt);
  }

 private:
  static gboolean on_signal(gpointer self) {
    auto* signals = static_cast<ExitSignals*>(self);
    if (signals->app_ != nullptr) {
      signals->app_->request_exit(std::nullopt);
    } else {
      signals->pending_ = true;
    }
    return G_SOURCE_CONTINUE;
  }

  App* app_ = nullptr;
  bool pending_ = false;
};

std::filesystem::path website_data_folder() {
  auto local = local_application_data_folder();
  if (!local) fatal_start_up("no local application-data folder (neither XDG_STATE_HOME nor HOME is set)");
  std::filesystem::path folder = *local / "webview";
  std::error_code error;
  for (const auto& step : {*local, folder}) {
    std::filesystem::create_directories(step, error);
    if (error) fatal_start_up("cannot create " + step.string() + ": " + error.message());
    ::chmod(step.c_str(), 0700);
  }
  return folder;
}

}  // namespace

int run_desktop_app(int argc, char** argv) {
  // Lives until the process ends (the program leaves through _Exit or exec).
  static ExitSignals exit_signals;
  AppContext context = build_context_on_own_thread(embedded_asset_table());

  // A second start ends here and leaves the running instance alone.
  std::filesystem::path lock_file = instance_lock_path();
  if (lock_file.empty()) fatal_start_up("no folder for the single-instance lock");
  int lock_error = 0;
  auto instance = InstanceLock::acquire(lock_file, &lock_error);
  if (!instance) {
    if (instance.error() == InstanceLock::Failure::HeldElsewhere) return 0;
    fatal_start_up("cannot lock " + lock_file.string() + ": " + std::strerror(lock_error));
  }

  // An update's restart runs the new program with the arguments this one was given.
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!gtk_init_check(&argc, &argv)) fatal_start_up("cannot open the display");

  App app;
  int exit_code = 0;  // set on the main thread when the loop ends
  app.set_exit_loop([&exit_code](int code) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, quit_loop, new LoopExit{&exit_code, code},
                               [](gpointer data) { delete static_cast<LoopExit*>(data); });
  });
  app.set_folder_chooser(choose_folder_blocking);
  hold_at_start_up_stage("setup");
  if (auto setup = setup_app(app); !setup) fatal_start_up("setup failed: " + setup.error());
  hold_at_start_up_stage("window");
  // The signals' source runs only inside the main loop below; the drain's end reaches the
  // loop through the same main context, so a request noted during start-up ends it at once.
  exit_signals.attach(app);

  std::vector<std::filesystem::path> scope =
      resolve_local_file_scope(context.local_file_scope, resource_folder(), local_application_data_folder());
  std::string page_origin = asset_url("");
  page_origin.pop_back();  // an origin has no trailing slash
  auto local_files = LocalFileProxy::start(std::move(scope), page_origin);
  if (!local_files) fatal_start_up("cannot serve local files: " + local_files.error());
  MainWindow window(app, context, website_data_folder(), **local_files);
  window.show();

  gtk_main();

  // The drain has run: end at once, as the framework's exit does, without waiting for
  // threads that may still block on work the drain gave up on; or, after an installed
  // update, become the new program. The log is closed last, so that every record accepted
  // before is written or counted in its last report.
  std::fflush(stdout);
  std::fflush(stderr);
  update::restart_if_requested(app, arguments);
  log::close_runtime_log();
  std::_Exit(exit_code);
}

}  // namespace kestrova::platform
