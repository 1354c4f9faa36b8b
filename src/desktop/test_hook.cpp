/*
 * Lets environment variables drive the window in test builds and compiles to empty functions
 * otherwise. install_test_hook reads the script file and connects to the view's load signal; the
 * first finished load runs the script, its completion prints one result line, and then the
 * optional close or exit follows. The remaining functions each check their own variable and do
 * nothing when it is unset.
 */
#include "desktop/test_hook.h"

#ifdef KESTROVA_TEST_HOOKS

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kestrova::platform {
namespace {

// Carried as callback data from the load signal to the script's completion. The app and window
// pointers are borrowed and must still be valid when those callbacks run.
struct Hook {
  App* app;
  GtkWindow* window;
  std::string script;
  std::string then;
  bool started = false;
};

// Flushed on each line because stdout is block-buffered when it is a pipe, and a waiting test
// would otherwise not see the line in time.
void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// For "exit:3" the offset 5 skips "exit:" and atoi reads 3; text that is not a number gives 0.
// Other values, the empty one included, leave the window open.
void act_after_script(Hook& hook) {
  if (hook.then == "close") {
    gtk_window_close(hook.window);
  } else if (hook.then.starts_with("exit:")) {
    hook.app->request_exit(std::atoi(hook.then.c_str() + 5));
  }
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* hook = static_cast<Hook*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // A null value means the script failed or threw. The follow-up action runs in both cases, so a
  // failing script still ends the test run.
  if (value == nullptr) {
    print_line(std::string("KESTROVA_TEST_ERROR ") + (error ? error->message : "unknown"));
    g_clear_error(&error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    print_line(std::string("KESTROVA_TEST_RESULT ") + (json ? json : "null"));
    g_free(json);
    g_object_unref(value);
  }
  act_after_script(*hook);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* hook = static_cast<Hook*>(data);
  if (event != WEBKIT_LOAD_FINISHED || hook->started) return;
  // Set before the script starts, so a navigation or reload made by the script does not run it
  // again.
  hook->started = true;
  if (std::getenv("KESTROVA_TEST_SHRINK") != nullptr) gtk_window_resize(hook->window, 400, 300);
  webkit_web_view_call_async_javascript_function(view, hook->script.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_script_done, hook);
}

}  // namespace

void configure_test_settings(WebKitSettings* settings) {
  if (std::getenv("KESTROVA_TEST_CONSOLE") != nullptr) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  // No camera device exists on the test machines; WebKit's mock cameras stand in for one.
  if (std::getenv("KESTROVA_TEST_MOCK_CAMERA") != nullptr) {
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }
}

void install_test_hook(App& app, GtkWindow* window, WebKitWebView* view) {
  const char* path = std::getenv("KESTROVA_TEST_SCRIPT");
  if (path == nullptr) return;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const char* then = std::getenv("KESTROVA_TEST_THEN");
  auto* hook = new Hook{&app, window, text.str(), then ? then : "", false};  // lives as long as the process
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), hook);
}

// The static flag spans the whole process, so the line is printed once however many answers are
// delivered.
void note_answer_delivered() {
  static bool noted = false;
  if (noted || std::getenv("KESTROVA_TEST_MARK_FIRST_ANSWER") == nullptr) return;
  noted = true;
  print_line("KESTROVA_TEST_FIRST_ANSWER");
}

void hold_at_start_up_stage(const char* stage) {
  const char* wanted = std::getenv("KESTROVA_TEST_HOLD");
  if (wanted == nullptr || std::string(wanted) != stage) return;
  print_line(std::string("KESTROVA_TEST_HOLDING ") + stage);
  // A caught signal cuts a sleep short; hold for the whole second all the same.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
}

}  // namespace kestrova::platform

#else

namespace kestrova::platform {

// The empty versions let callers use the hooks without conditional compilation of their own.
void configure_test_settings(WebKitSettings*) {}
void install_test_hook(App&, GtkWindow*, WebKitWebView*) {}
void note_answer_delivered() {}
void hold_at_start_up_stage(const char*) {}

}  // namespace kestrova::platform

#endif
