/*
 * Builds the GTK window around a WebKit view and answers the view's signals about navigation,
 * permissions and proxy login. The constructor puts the loopback proxy on the web context, then
 * creates the view, the command bridge and the signal handlers; show() wraps the view in a window
 * and starts the page load. The handlers are static callbacks that receive the object as their
 * last argument, so it must stay alive while they can fire. Teardown goes from the bridge to the
 * window and then to the WebKit objects.
 */
#include "desktop/main_window.h"

#include "desktop/embedded_scheme.h"
#include "desktop/navigation_policy.h"
#include "desktop/test_hook.h"

namespace kestrova::platform {
namespace {

// Camera only: a request that includes a microphone is refused as a whole.
bool camera_only(WebKitUserMediaPermissionRequest* request) {
  return webkit_user_media_permission_is_for_video_device(request) &&
         !webkit_user_media_permission_is_for_audio_device(request);
}

// Wraps the identity's pixels as a 16 x 16 RGBA image: a row is 16 * 4 = 64 bytes, so 1024 bytes
// are needed. The pixels are not copied here, so the identity must outlive the icon. The caller
// owns the returned reference.
GdkPixbuf* window_icon(const AppIdentity& identity) {
  GBytes* pixels = g_bytes_new_static(identity.window_icon_rgba.data(), identity.window_icon_rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4);
  g_bytes_unref(pixels);
  return icon;
}

}  // namespace

MainWindow::MainWindow(App& app, const AppContext& context, const std::filesystem::path& website_data,
                       const LocalFileProxy& local_files)
    : app_(app), context_(context), local_files_(local_files) {
  std::string data_dir = (website_data / "data").string();
  std::string cache_dir = (website_data / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  // The proxy is set on the data manager before the context and the view exist, so the view cannot
  // start a request without it. The empty exception list lets no host bypass it.
  std::string proxy_uri = local_files_.uri();
  const char* no_exceptions[] = {nullptr};
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(proxy_uri.c_str(), no_exceptions);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  web_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_embedded_scheme(web_, context_);

  content_ = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", content_,
                                       nullptr));
  // A new widget carries a floating reference. Sinking it makes this object an owner, so the view
  // survives the destruction of the window that later contains it.
  g_object_ref_sink(view_);
  bridge_ = std::make_unique<CommandBridge>(app_, context_, content_, view_);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  configure_test_settings(settings);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&MainWindow::on_permission_request), this);
  g_signal_connect(view_, "authenticate", G_CALLBACK(&MainWindow::on_authenticate), this);
}

MainWindow::~MainWindow() {
  // The order matters: the bridge is closed before the widgets go, and freed while the view and
  // content manager it was given still exist, because the references taken in the constructor are
  // dropped last.
  if (bridge_) bridge_->close();
  if (window_ != nullptr) gtk_widget_destroy(window_);
  bridge_.reset();
  if (view_ != nullptr) g_object_unref(view_);
  if (content_ != nullptr) g_object_unref(content_);
  if (web_ != nullptr) g_object_unref(web_);
}

void MainWindow::show() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, context_.window.title.c_str());
  gtk_window_set_default_size(window, context_.window.width, context_.window.height);
  gtk_window_set_resizable(window, context_.window.resizable);
  GdkGeometry limits{};
  limits.min_width = context_.window.min_width;
  limits.min_height = context_.window.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = window_icon(context_.identity)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);

  // The hook waits for the load to finish, so it is connected before the load starts.
  install_test_hook(app_, window, view_);
  webkit_web_view_load_uri(view_, asset_url(context_.window.page).c_str());
  gtk_widget_show_all(window_);
}

// A close request only asks the app to exit, with no exit code given. Returning TRUE stops GTK's
// default handling, which would destroy the window at once.
gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // The window stays until the drain lets the event loop end.
  static_cast<MainWindow*>(self)->app_.request_exit(std::nullopt);
  return TRUE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && navigation_allowed(false, static_cast<MainWindow*>(self)->context_.window.page, uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // One window only: the opener's link handling in the page deals with links.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // Response decisions are left to WebKit's default handling.
    default:
      return FALSE;
  }
}

gboolean MainWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    allow = camera_only(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    allow = true;  // camera labels for the device list
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

gboolean MainWindow::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer self) {
  const LocalFileProxy& proxy = static_cast<MainWindow*>(self)->local_files_;
  if (!webkit_authentication_request_is_for_proxy(request) ||
      g_strcmp0(webkit_authentication_request_get_host(request), "127.0.0.1") != 0 ||
      webkit_authentication_request_get_port(request) != static_cast<guint>(proxy.port())) {
    return FALSE;
  }
  // Session persistence lets WebKit reuse the login for later requests without storing it
  // permanently.
  WebKitCredential* credential = webkit_credential_new(proxy.user().c_str(), proxy.password().c_str(),
                                                       WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  webkit_authentication_request_authenticate(request, credential);
  webkit_credential_free(credential);
  return TRUE;
}

}  // namespace kestrova::platform
