// The raw operation behind the page's photo bytes: a bare GTK window with a WebKit view whose
// page sends a 4 MiB photo's base64 through a script message handler with reply and takes it
// back as the reply, nothing else in between (no world crossing, no JSON, no command). The
// native side makes and takes the text as the application's bridge does (the reply from bytes
// with their length, the message read out as UTF-8). The page times each way and the trivial
// round trip; the figures come back in one last message, printed as "RESULT <json>". Beside
// them, the same 4 MiB as bytes fetched from the view's custom scheme, another way WebKit
// carries data into a page.
// Compared against the real bridge by bench/desktop_bridge.py.

#include "bench_window.h"
#include "core/base64.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kPage[] = "<!doctype html><meta charset=utf-8><script src=/a.js></script>";
const char kScript[] = R"JS((async () => {
  const handler = window.webkit.messageHandlers.bench;
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const bytes = new Uint8Array(4 * 1024 * 1024);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 2654435761) >>> 24;
  for (let i = 0; i < 20; i++) await handler.postMessage('trip');
  const started = performance.now();
  for (let i = 0; i < 400; i++) await handler.postMessage('trip');
  const tripMs = (performance.now() - started) / 400;
  const sends = [], reads = [], carrySends = [], carryReads = [];
  for (let i = 0; i < 11; i++) {
    let t = performance.now();
    const text = bytes.toBase64();
    const encoded = performance.now();
    await handler.postMessage(text);
    sends.push(performance.now() - t);
    carrySends.push(performance.now() - encoded);
    t = performance.now();
    const back = await handler.postMessage('read');
    carryReads.push(performance.now() - t);
    const decoded = Uint8Array.fromBase64(back);
    reads.push(performance.now() - t);
    if (decoded.length !== bytes.length || decoded[12345] !== bytes[12345]) throw new Error('the photo did not come back whole');
  }
  const fetches = [];
  for (let i = 0; i < 11; i++) {
    const t = performance.now();
    const fetched = new Uint8Array(await (await fetch('/photo?' + i)).arrayBuffer());
    fetches.push(performance.now() - t);
    if (fetched.length !== bytes.length || fetched[12345] !== bytes[12345]) throw new Error('the photo was not fetched whole');
  }
  handler.postMessage('RESULT ' + JSON.stringify({ tripMs, sendMs: median(sends), readMs: median(reads),
    carrySendMs: median(carrySends), carryReadMs: median(carryReads), fetchMs: median(fetches) }));
})();)JS";

// The photo's bytes, as the page makes them.
std::string photo_bytes() {
  std::string bytes(4 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((static_cast<std::uint32_t>(i) * 2654435761u) >> 24);
  }
  return bytes;
}

void serve(WebKitURISchemeRequest* request, gpointer photo) {
  if (std::strcmp(webkit_uri_scheme_request_get_path(request), "/photo") == 0) {
    const std::string& bytes = *static_cast<const std::string*>(photo);
    bench_window::respond(request, bytes.data(), bytes.size(), "application/octet-stream");
    return;
  }
  bench_window::respond_page(request, kPage, kScript);
}


void reply_text(JSCContext* js, WebKitScriptMessageReply* reply, std::string text) {
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer held) { delete static_cast<std::string*>(held); }, owned);
  JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

struct Photo {
  std::string text;
  std::string bytes;
};

gboolean answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  const Photo& photo = *static_cast<const Photo*>(data);
  JSCContext* js = jsc_value_get_context(message);
  char* text = jsc_value_to_string(message);
  if (std::strncmp(text, "RESULT ", 7) == 0) {
    std::printf("%s\n", text);
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (std::strcmp(text, "read") == 0) {
    reply_text(js, reply, photo.text);
  } else {
    reply_text(js, reply, std::strcmp(text, "trip") == 0 ? "[\"none\"]" : "{}");
  }
  g_free(text);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string bytes = photo_bytes();
  Photo photo{kestrova::base64_encode(bytes), std::move(bytes)};
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_register_uri_scheme(web, "bench", serve, &photo.bytes, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(answer), &photo);
  return bench_window::run(web, content);
}
