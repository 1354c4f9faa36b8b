/*
 * Answers the web view's requests for front-end files from the asset table in the application
 * context. Registration hands WebKit a callback and a pointer to that context; the callback checks
 * the URL, looks up the path, decompresses the match and passes the bytes to one helper that
 * builds both the success and the 404 response.
 */
#include "desktop/embedded_scheme.h"

#include <string>

#include "desktop/asset_codec.h"
#include "desktop/navigation_policy.h"

namespace kestrova::platform {
namespace {

void finish(WebKitURISchemeRequest* request, std::string bytes, int status, const char* reason,
            const std::string& content_type, const std::string& policy) {
  // The bytes move to the heap because WebKit can read the stream after this function returns. The
  // GBytes owns the string and deletes it when its last reference goes, so the unrefs below drop
  // only this function's own references.
  auto* owned = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  if (!policy.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void serve_embedded(WebKitURISchemeRequest* request, gpointer data) {
  const auto* context = static_cast<const AppContext*>(data);
  const EmbeddedAsset* asset = nullptr;
  if (is_own_content(webkit_uri_scheme_request_get_uri(request))) {
    asset = find_asset(context->assets, webkit_uri_scheme_request_get_path(request));
  }
  std::optional<std::string> bytes;
  if (asset != nullptr) bytes = decompress_asset(*asset);
  // A foreign URL, an unknown key and a failed decompression all end here; past this line `asset`
  // is non-null.
  if (!bytes) return finish(request, std::string(), 404, "Not Found", "text/plain", std::string());
  finish(request, std::move(*bytes), 200, "OK", std::string(asset->content_type), context->page_policy(*asset));
}

}  // namespace

void register_embedded_scheme(WebKitWebContext* web, const AppContext& context) {
  std::string scheme(kAssetScheme);
  // The const_cast only fits the gpointer parameter; the handler casts back to const. The null
  // destroy callback leaves the context with its owner.
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_embedded, const_cast<AppContext*>(&context),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace kestrova::platform
