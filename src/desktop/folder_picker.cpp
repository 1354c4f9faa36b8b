/*
 * Runs a modal GTK folder dialog and turns its outcome into an optional path. A caller that
 * already owns the default main context runs the dialog directly; another thread queues it on that
 * context and blocks on a future until the dialog closes.
 */
#include "desktop/folder_picker.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace kestrova::platform {
namespace {

std::optional<std::string> run_picker() {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path;
      g_free(path);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

}  // namespace

std::optional<std::string> choose_folder_blocking() {
  // Without this branch the owning thread would wait for a callback that only it can dispatch.
  if (g_main_context_is_owner(g_main_context_default())) return run_picker();
  auto result = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = result->get_future();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data))->set_value(run_picker());
        // One run is enough: the promise can be set only once.
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<std::promise<std::optional<std::string>>>(result),
      [](gpointer data) { delete static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data); });
  return answer.get();
}

}  // namespace kestrova::platform
