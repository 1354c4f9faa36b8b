#include "desktop/command_bridge.h"

#include "app/call_envelope.h"
#include "app/invoke.h"
#include "core/json_writer.h"
#include "desktop/navigation_policy.h"
#include "desktop/test_hook.h"

namespace kestrova::platform {
namespace {

constexpr char kHandlerName[] = "kestrovaIpc";
// The handler lives in an isolated world whose script is injected into the top frame only,
// so no subframe can reach it.
constexpr char kBridgeWorld[] = "kestrova-ipc";

// The page writes each call as {"id":<n>,…}: the relay reads the id from that opening only and
// hands the text on untouched, so a photo's text is parsed once, by the back end. The answer
// comes back as {"id":<n>,"ok":…} and is handed on as the same string: a scan page of a megabyte
// is neither joined to its id nor cut from it again. An answer without the id (a call refused
// before its id was read) gets the one the relay knows.
constexpr char kBridgeWorldScript[] = R"JS((() => {
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers.kestrovaIpc;
  const opening = /^\{"id":(\d{1,16}),/;
  document.addEventListener('kestrova-ipc-call', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const found = opening.exec(text.slice(0, 24));
    const id = found ? Number(found[1]) : NaN;
    if (!Number.isSafeInteger(id)) return;
    const own = '{"id":' + id + ',';
    const answer = (body) => document.dispatchEvent(new CustomEvent('kestrova-ipc-answer', {
      detail: body.startsWith(own) ? body : own + body.slice(1) }));
    handler.postMessage(text).then(answer, (error) =>
      answer(JSON.stringify({ id, ok: false, error: String(error && error.message ? error.message : error) })));
  });
})();)JS";

// The page's entry point, and the opener's link handling: a primary click on an http,
// https, mailto or tel link that targets a new window or is made with Ctrl or Shift is
// handed to the opener's command instead of navigating.
constexpr char kPageScript[] = R"JS((() => {
  if (window.top !== window || window.__KESTROVA_IPC__) return;
  let next = 0;
  const pending = new Map();
  // Channels: the back end numbers the messages of a call from 0; they reach the callback
  // in that order.
  let nextChannel = 0;
  const channels = new Map();
  document.addEventListener('kestrova-ipc-channel', (event) => {
    let message;
    try { message = JSON.parse(event.detail); } catch { return; }
    const entry = channels.get(message.id);
    if (entry && Number.isSafeInteger(message.index)) entry.receive(message.index, message.message);
  });
  const channel = (onmessage) => {
    if (typeof onmessage !== 'function') throw new TypeError('a channel needs a callback');
    const id = ++nextChannel;
    let expected = 0;
    const early = new Map();
    const deliver = (message) => {
      try { onmessage(message); } catch (error) { (self.reportError || console.error)(error); }
    };
    channels.set(id, { receive(index, message) {
      if (index < expected) return;
      early.set(index, message);
      while (early.has(expected)) {
        const next = early.get(expected);
        early.delete(expected);
        expected++;
        deliver(next);
      }
    } });
    return Object.freeze({ id, toJSON: () => '__CHANNEL__:' + id });
  };
  // Bytes travel as {"$bytes": base64} both ways; photos never as arrays of numbers. Where
  // the engine has no native base64 the fallbacks work in chunks, never a call per byte.
  const toBase64 = (bytes) => {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    const chunks = [];
    for (let i = 0; i < bytes.length; i += 0x8000) chunks.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    return btoa(chunks.join(''));
  };
  const fromBase64 = (text) => {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  };
  const tagBytes = (key, value) => (value instanceof Uint8Array ? { $bytes: toBase64(value) } : value);
  // A photo's base64 is put into the call's text after JSON.stringify rather than through it:
  // the engine's writer scans a 5.6 MB string character by character (about 65 ms of a 4 MiB
  // save). Base64 needs no escaping, so the text is the same. A call whose other values hold
  // the placeholder itself is written the plain way.
  const placeholder = '\u0000kestrova-bytes\u0000';
  const quotedPlaceholder = JSON.stringify(placeholder);
  const callText = (call) => {
    const texts = [];
    const place = (key, value) => {
      if (!(value instanceof Uint8Array)) return value;
      texts.push(toBase64(value));
      return { $bytes: placeholder };
    };
    const parts = JSON.stringify(call, place).split(quotedPlaceholder);
    if (parts.length !== texts.length + 1) return JSON.stringify(call, tagBytes);
    let text = parts[0];
    for (let i = 0; i < texts.length; i++) text += '"' + texts[i] + '"' + parts[i + 1];
    return text;
  };
  const revive = (value) => {
    if (!value || typeof value !== 'object' || Array.isArray(value)) return value;
    const keys = Object.keys(value);
    if (keys.length !== 1 || keys[0] !== '$bytes' || typeof value.$bytes !== 'string') return value;
    return fromBase64(value.$bytes);
  };
  // Only the commands whose answer is bytes have it revived; every other answer is the JSON it
  // is, whatever its objects look like (a service's answer may look like the tag).
  const byteAnswers = new Set(['read_photo_bytes']);
  // A byte answer is decoded straight from its text; any other is parsed. The decoder refuses
  // a quote or backslash, and the length check refuses skipped whitespace, so what it takes
  // is exactly the value the JSON string would give.
  const byteOpening = '"ok":true,"value":{"$bytes":"';
  const byteClosing = '"}}';
  const decodeExactly = (text) => {
    if (text.length % 4 !== 0) return null;
    const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
    try {
      const bytes = fromBase64(text);
      return bytes.length === text.length / 4 * 3 - padding ? bytes : null;
    } catch { return null; }
  };
  // `start` is where the answer's members follow its id.
  const readAnswer = (text, start, bytes) => {
    if (!bytes) return JSON.parse(text);
    const first = start + byteOpening.length;
    if (text.length >= first + byteClosing.length && text.startsWith(byteOpening, start) && text.endsWith(byteClosing)) {
      const bytes = decodeExactly(text.slice(first, text.length - byteClosing.length));
      if (bytes) return { ok: true, value: bytes };
    }
    const answer = JSON.parse(text);
    return answer && answer.ok === true ? { ok: true, value: revive(answer.value) } : answer;
  };
  // An answer is {"id":<n>,"ok":…}: its call is found from the opening, and the text is parsed
  // once, as it came.
  const answerOpening = /^\{"id":(\d{1,16}),/;
  document.addEventListener('kestrova-ipc-answer', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const found = answerOpening.exec(detail.slice(0, 24));
    const entry = found ? pending.get(Number(found[1])) : undefined;
    if (!entry) return;
    pending.delete(Number(found[1]));
    let answer;
    try { answer = readAnswer(detail, found[0].length, entry.bytes); } catch (error) { entry.reject(String(error)); return; }
    if (answer && answer.ok === true) entry.resolve(answer.value); else entry.reject(answer ? answer.error : 'no answer');
  });
  // The local-file protocol: test videos are served on this origin (the page policy's media source).
  const convertFileSrc = (path) => 'http://asset.localhost/' + encodeURIComponent(String(path));
  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const id = ++next;
    let text;
    try { text = callText({ id, cmd, args }); } catch (error) { reject(String(error)); return; }
    pending.set(id, { resolve, reject, bytes: byteAnswers.has(cmd) });
    document.dispatchEvent(new CustomEvent('kestrova-ipc-call', { detail: text }));
  });
  Object.defineProperty(window, '__KESTROVA_IPC__', {
    value: Object.freeze({ invoke, channel, convertFileSrc }), writable: false, configurable: false, enumerable: false });
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.target instanceof Element ? event.target.closest('a') : null;
    if (!link || !link.href) return;
    let url;
    try { url = new URL(link.href); } catch { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();)JS";

// {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":…}, the id first so that the page
// finds its call from the opening; without the id when the call was refused before it was read.
// A byte answer is written in the tagged form straight into the text.
std::string envelope(const Json& id, const Answer& answer) {
  std::string text = "{";
  if (!id.is_null()) {
    text += "\"id\":";
    append_json_text(text, id);
    text += ',';
  }
  text += answer.ok ? "\"ok\":true,\"value\":" : "\"ok\":false,\"error\":";
  append_json_text(text, answer.value);
  text += '}';
  return text;
}

// One call's way back to the page. The WebKit objects are touched on the main thread only.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::shared_ptr<std::atomic<bool>> open;
  std::atomic<bool> answered{false};
  // The call's id once its text was read; set on the main thread before any answer is made.
  Json id;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::shared_ptr<std::atomic<bool>> o)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))), open(std::move(o)) {}

  ~PendingReply() {
    if (reply == nullptr) return;
    struct Held {
      WebKitScriptMessageReply* reply;
      JSCContext* js;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* held = static_cast<Held*>(data);
          webkit_script_message_reply_unref(held->reply);
          g_object_unref(held->js);
          return G_SOURCE_REMOVE;
        },
        new Held{reply, js}, [](gpointer data) { delete static_cast<Held*>(data); });
  }

  // Main thread.
  void deliver(const Answer& answer) {
    if (open->load()) {
      // Handed over with its length: the engine takes ASCII text as it stands, where from a C
      // string it would measure it and widen it to UTF-16 first (several times slower for a photo).
      auto* text = new std::string(envelope(id, answer));
      GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                                 [](gpointer owned) { delete static_cast<std::string*>(owned); }, text);
      JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      note_answer_delivered();
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
    reply = nullptr;
    js = nullptr;
  }
};

struct Delivery {
  std::shared_ptr<PendingReply> pending;
  Answer answer;
};

Reply make_reply(std::shared_ptr<PendingReply> pending) {
  return [pending = std::move(pending)](Answer answer) {
    if (pending->answered.exchange(true)) return;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* delivery = static_cast<Delivery*>(data);
          delivery->pending->deliver(delivery->answer);
          return G_SOURCE_REMOVE;
        },
        new Delivery{pending, std::move(answer)}, [](gpointer data) { delete static_cast<Delivery*>(data); });
  };
}

// Messages to the page's channels of one call. They are sent in order from one thread and
// delivered in order on the main thread, into the bridge's world, which hands them to the
// page's channel table.
struct ChannelDelivery {
  WebKitWebView* view;
  std::shared_ptr<std::atomic<bool>> open;
  std::shared_ptr<std::uint64_t> page_generation;
  std::uint64_t call_generation;
  std::string script;
};

gboolean deliver_channel_message(gpointer data) {
  auto* delivery = static_cast<ChannelDelivery*>(data);
  if (delivery->open->load() && *delivery->page_generation == delivery->call_generation) {
    webkit_web_view_evaluate_javascript(delivery->view, delivery->script.c_str(),
                                        static_cast<gssize>(delivery->script.size()), kBridgeWorld, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

ChannelSink make_channel_sink(WebKitWebView* view, std::shared_ptr<std::atomic<bool>> open,
                              std::shared_ptr<std::uint64_t> page_generation) {
  std::uint64_t call_generation = *page_generation;
  return [view, open = std::move(open), page_generation = std::move(page_generation), call_generation](
             std::uint32_t channel, std::uint64_t index, const Json& message) {
    Json detail = {{"id", channel}, {"index", index}, {"message", message}};
    // ASCII-only JSON text inside a JSON string literal is a valid script literal.
    std::string text = detail.dump(-1, ' ', true, Json::error_handler_t::replace);
    std::string script = "document.dispatchEvent(new CustomEvent('kestrova-ipc-channel', { detail: " +
                         Json(text).dump(-1, ' ', true) + " }));";
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_channel_message,
                               new ChannelDelivery{view, open, page_generation, call_generation, std::move(script)},
                               [](gpointer data) { delete static_cast<ChannelDelivery*>(data); });
  };
}

}  // namespace

CommandBridge::CommandBridge(App& app, const AppContext& context, WebKitUserContentManager* content,
                             WebKitWebView* view)
    : app_(app), context_(context), content_(content), view_(view) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, kBridgeWorld);
  handler_id_ = g_signal_connect(content_, "script-message-with-reply-received::kestrovaIpc",
                                 G_CALLBACK(&CommandBridge::on_message), this);
  load_handler_id_ = g_signal_connect(view_, "load-changed", G_CALLBACK(&CommandBridge::on_load_changed), this);

  std::string own_pages = asset_url("*");
  const char* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* world_script =
      webkit_user_script_new_for_world(kBridgeWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  WebKitUserScript* page_script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, world_script);
  webkit_user_content_manager_add_script(content_, page_script);
  webkit_user_script_unref(world_script);
  webkit_user_script_unref(page_script);
}

CommandBridge::~CommandBridge() {
  close();
  if (handler_id_ != 0) g_signal_handler_disconnect(content_, handler_id_);
  if (load_handler_id_ != 0) g_signal_handler_disconnect(view_, load_handler_id_);
  webkit_user_content_manager_unregister_script_message_handler_in_world(content_, kHandlerName, kBridgeWorld);
}

void CommandBridge::close() { open_->store(false); }

gboolean CommandBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  static_cast<CommandBridge*>(self)->handle(message, reply);
  return TRUE;
}

void CommandBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) ++*static_cast<CommandBridge*>(self)->page_generation_;
}

void CommandBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), open_);
  Reply answer = make_reply(pending);
  auto refuse = [&](std::string text) { answer(Answer::framework_error(std::move(text))); };

  if (!jsc_value_is_string(message)) return refuse("invalid command call: the message is not text");
  char* raw = jsc_value_to_string(message);
  auto call = read_call_message(raw ? std::string_view(raw) : std::string_view());
  g_free(raw);
  if (!call) {
    pending->id = std::move(call.error().id);
    return refuse(std::move(call.error().text));
  }
  pending->id = call->id;
  const std::string& name = call->name;

  const char* page = webkit_web_view_get_uri(view_);
  bool own_content = page != nullptr && is_own_content(page);
  if (!context_.permissions.admits(context_.window.label, own_content, name)) return refuse(not_allowed_text(name));

  ChannelSink channels = make_channel_sink(view_, open_, page_generation_);
  if (!invoke_command(app_, name, std::move(call->args), answer, channels)) refuse(unknown_command_text(name));
}

}  // namespace kestrova::platform
