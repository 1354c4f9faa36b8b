// The raw operation behind the desktop shell's start: a GTK window with a WebKit view that
// loads a one-script page from a custom scheme and answers one script message. Prints
// "FIRST_ANSWER" when the answer is handed back, then exits. Compared against the real
// application by bench/desktop_cold_start.py.

#include "bench_window.h"

#include <cstdio>
#include <cstdlib>

namespace {

const char kPage[] = "<!doctype html><meta charset=utf-8><script src=/a.js></script><p id=o>…</p>";
const char kScript[] =
    "window.webkit.messageHandlers.bench.postMessage('{\"cmd\":\"get\"}')"
    ".then(a => { document.getElementById('o').textContent = a; });";

void serve(WebKitURISchemeRequest* request, gpointer) { bench_window::respond_page(request, kPage, kScript); }

gboolean answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "[\"none\"]");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  std::puts("FIRST_ANSWER");
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* data = std::getenv("BENCH_DATA_DIR");
  WebKitWebsiteDataManager* manager = data ? webkit_website_data_manager_new("base-data-directory", data, nullptr)
                                           : webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_register_uri_scheme(web, "bench", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(answer), nullptr);
  return bench_window::run(web, content);
}
