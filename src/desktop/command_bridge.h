#pragma once
// The page's way to the commands: a script message handler with reply, reachable only from
// the top frame, which admits a call when the window's page is our own content and the
// command is in the permission set, then hands it to the invoke hook.
//
// Page side: window.__KESTROVA_IPC__.invoke(name, args) returns a promise that resolves
// with the command's value, or rejects with the {code, message} record of a command error
// or with a text for refusals and malformed calls. window.__KESTROVA_IPC__.channel(callback)
// makes a channel to pass as an argument (it is sent as "__CHANNEL__:<id>"); the messages
// the call sends on it reach the callback in order while the page that made the call is
// still shown.

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/app_context.h"

namespace kestrova::platform {

class CommandBridge {
 public:
  // Registers the handler and the page scripts on `content`; `view` is the window's view
  // whose page must be our own content when a call arrives.
  CommandBridge(App& app, const AppContext& context, WebKitUserContentManager* content, WebKitWebView* view);
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // Answers that arrive after this are dropped (the window is going away).
  void close();

 private:
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);

  App& app_;
  const AppContext& context_;
  WebKitUserContentManager* content_;
  WebKitWebView* view_;
  gulong handler_id_ = 0;
  gulong load_handler_id_ = 0;
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
  // Counts the pages committed in the view; channel messages of a call made on an earlier
  // page are dropped. Main thread only.
  std::shared_ptr<std::uint64_t> page_generation_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace kestrova::platform
