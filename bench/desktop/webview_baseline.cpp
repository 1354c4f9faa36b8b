// The raw operation behind the desktop shell's start: a GTK window with a WebKit view that
// loads a one-script page from a custom scheme and answers one script message. Prints
// "FIRST_ANSWER" when the answer is handed back, then exits. Compared against the real
// application by bench/desktop_cold_start.py.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kPage[] = "<!doctype html><meta charset=utf-8><script src=/a.js></script><p id=o>…</p>";
const char kScript[] =
    "window.webkit.messageHandlers.bench.postMessage('{\"cmd\":\"get\"}')"
    ".then(a => { document.getElementById('o').textContent = a; });";

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  const char* body = path == "/a.js" ? kScript : kPage;
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
  webkit_uri_scheme_response_set_content_type(response, path == "/a.js" ? "text/javascript" : "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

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
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), "bench");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(answer), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 1120);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 1;
}
