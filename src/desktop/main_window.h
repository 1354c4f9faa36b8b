#pragma once
// The one window "main": a GTK window holding the web view that shows the embedded front end.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/app.h"
#include "app/app_context.h"
#include "desktop/command_bridge.h"
#include "desktop/local_file_proxy.h"

namespace kestrova::platform {

class MainWindow {
 public:
  // `website_data` is the folder of the view's persistent website data; all HTTP traffic
  // of the view goes through `local_files`, which must outlive the window.
  MainWindow(App& app, const AppContext& context, const std::filesystem::path& website_data,
             const LocalFileProxy& local_files);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window at its configured size and loads the page.
  void show();

  GtkWindow* window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer self);

  App& app_;
  const AppContext& context_;
  const LocalFileProxy& local_files_;
  WebKitWebContext* web_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<CommandBridge> bridge_;
};

}  // namespace kestrova::platform
