// The bare window both WebKit baselines measure against: a GTK window with a view of the
// "bench" scheme's page, in the application's window size. Kept in one place so the two
// baselines differ only in what their page and handler do.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace bench_window {

/** Answers a scheme request with a body the caller keeps alive for the view's lifetime. */
inline void respond(WebKitURISchemeRequest* request, const char* body, std::size_t size, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

/** Serves the baseline's page and its one script; every other path is the page. */
inline void respond_page(WebKitURISchemeRequest* request, const char* page, const char* script) {
  const bool is_script = std::strcmp(webkit_uri_scheme_request_get_path(request), "/a.js") == 0;
  const char* body = is_script ? script : page;
  respond(request, body, std::strlen(body), is_script ? "text/javascript" : "text/html");
}

/** Shows the view of the "bench" page and runs the main loop; the handlers end the process. */
inline int run(WebKitWebContext* web, WebKitUserContentManager* content) {
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), "bench");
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

}  // namespace bench_window
