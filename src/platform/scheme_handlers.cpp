/*
 * Answers the web view's requests for two custom URI schemes. Embedded assets are found,
 * decompressed and answered inside the request callback itself. Local files are opened and read on
 * the app's blocking pool; the outcome travels in a heap-allocated LocalFileAnswer back to the
 * main context, where the WebKit calls are made. Both paths end in finish, which builds the
 * response and its headers. One Handlers record, filled at registration and only read afterwards,
 * is shared by both callbacks.
 */
#include "platform/scheme_handlers.h"

#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "platform/asset_codec.h"
#include "platform/local_file_protocol.h"
#include "platform/navigation_policy.h"

namespace kestrova::platform {
namespace {

// Largest part of a file sent for one range request; media readers ask again for the rest.
constexpr std::uint64_t kMaxRangePart = 4 * 1024 * 1024;

// User data of both scheme callbacks. app and context are borrowed; scope and own_origin are
// copies that nothing changes after registration, which lets the pool thread read them without a
// lock.
struct Handlers {
  App* app;
  const AppContext* context;
  std::vector<std::filesystem::path> scope;
  std::string own_origin;
};

// Sends the one response a request may get. body stays the caller's: the response holds its own
// reference, so callers drop theirs afterwards. A null content_type leaves the type unset.
void finish(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, int status, const char* reason,
            const char* content_type, const std::map<std::string, std::string>& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes the headers
  if (content_type != nullptr) webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Serves a body from memory without copying its bytes: GBytes points into a heap string and
// deletes it when the last reference goes. The stream keeps GBytes alive, so both local references
// can be dropped here even if WebKit reads the body later.
void finish_bytes(WebKitURISchemeRequest* request, std::string bytes, int status, const char* reason,
                  const char* content_type, const std::map<std::string, std::string>& headers) {
  // The string must reach its final place before data() is taken: a short string may keep its
  // characters inside the object, and a pointer from before the move would then dangle.
  auto* owned = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  finish(request, stream, static_cast<gint64>(g_bytes_get_size(data)), status, reason, content_type, headers);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void finish_status(WebKitURISchemeRequest* request, int status, const char* reason,
                   const std::map<std::string, std::string>& headers = {}) {
  finish_bytes(request, std::string(), status, reason, "text/plain", headers);
}

// Foreign content, an unknown path and a failed decompression all leave bytes empty and so share
// one 404.
void serve_embedded(WebKitURISchemeRequest* request, gpointer data) {
  const auto* handlers = static_cast<const Handlers*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const EmbeddedAsset* asset = nullptr;
  if (is_own_content(uri)) asset = find_asset(handlers->context->assets, webkit_uri_scheme_request_get_path(request));
  std::optional<std::string> bytes;
  if (asset != nullptr) bytes = decompress_asset(*asset);
  if (!bytes) return finish_status(request, 404, "Not Found");
  // asset is not null here, since bytes is filled from a found asset only. The copy gives the C
  // call a null-terminated string.
  std::string type(asset->content_type);
  finish_bytes(request, std::move(*bytes), 200, "OK", type.c_str(),
               {{"Content-Security-Policy", handlers->context->page_policy(*asset)}});
}

// Goes by the lower-cased extension alone, so CLIP.MP4 gives video/mp4; an unknown or absent one
// falls back to application/octet-stream.
const char* media_type(const std::string& path) {
  static const std::map<std::string, const char*> types = {
      {".mp4", "video/mp4"}, {".m4v", "video/mp4"},  {".mov", "video/quicktime"},
      {".webm", "video/webm"}, {".wav", "audio/wav"}, {".ogg", "application/ogg"}};
  std::string extension = std::filesystem::path(path).extension().string();
  // tolower is defined for unsigned char values and EOF only, so a non-ASCII byte of a name must
  // not reach it as a negative char.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = types.find(extension);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// What the blocking part of a local-file request found; answered on the main thread.
struct LocalFileAnswer {
  // A reference of the answer's own, taken in serve_local_file and dropped by the clean-up in
  // answer_on_main.
  WebKitURISchemeRequest* request;
  std::string origin;
  int status = 500;
  std::string type;
  std::uint64_t size = 0;
  ByteRange range;
  std::string part;  // the bytes of a range answer
  // Owned by the answer while it is not -1.
  int whole_fd = -1;  // the open file of a whole-file answer
};

// Both ends are inclusive: first 0 and last 499 of 2000 bytes give "bytes 0-499/2000".
std::string range_text(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size);
}

// Must run on the main thread, as answer_on_main arranges. The 200, 206 and 416 answers carry the
// range and origin headers; the others go out without them.
void answer_local_file(LocalFileAnswer& answer) {
  std::map<std::string, std::string> headers = {{"Accept-Ranges", "bytes"},
                                                {"Access-Control-Allow-Origin", answer.origin}};
  switch (answer.status) {
    case 200: {
      GInputStream* stream = g_unix_input_stream_new(answer.whole_fd, TRUE);
      // TRUE gave the descriptor to the stream, which closes it. Without this reset the clean-up
      // in answer_on_main would close the same number again, perhaps hitting a file opened since.
      answer.whole_fd = -1;
      finish(answer.request, stream, static_cast<gint64>(answer.size), 200, "OK", answer.type.c_str(), headers);
      g_object_unref(stream);
      break;
    }
    case 206:
      headers["Content-Range"] = range_text(answer.range, answer.size);
      finish_bytes(answer.request, std::move(answer.part), 206, "Partial Content", answer.type.c_str(), headers);
      break;
    case 416:
      headers["Content-Range"] = "bytes */" + std::to_string(answer.size);
      finish_status(answer.request, 416, "Range Not Satisfiable", headers);
      break;
    case 403:
      finish_status(answer.request, 403, "Forbidden");
      break;
    case 404:
      finish_status(answer.request, 404, "Not Found");
      break;
    default:
      finish_status(answer.request, 500, "Internal Server Error");
  }
}

// Does the disk work and touches no WebKit object. The status it settles on decides which fields
// count: 200 uses whole_fd and size, 206 uses part, range and size, 416 uses size alone. A URI
// that gave no path counts as forbidden.
void read_local_file(const Handlers& handlers, const std::optional<std::string>& path,
                     const std::optional<std::string>& range_header, LocalFileAnswer& answer) {
  if (!path) {
    answer.status = 403;
    return;
  }
  auto file = open_scoped_file(handlers.scope, *path);
  if (!file) {
    answer.status = file.error() == LocalFileRefusal::NotFound ? 404 : 403;
    return;
  }
  answer.type = media_type(*path);
  answer.size = file->size();
  RangeRequest wanted = parse_range_header(range_header, file->size());
  if (wanted.kind == RangeRequest::Kind::Unsatisfiable) {
    answer.status = 416;
    return;
  }
  if (wanted.kind == RangeRequest::Kind::Whole) {
    answer.status = 200;
    // The descriptor has to outlast this function, because the stream made later on the main
    // thread reads from it.
    answer.whole_fd = file->release();
    return;
  }
  ByteRange range = wanted.range;
  // The cap bounds the memory one answer takes. Ends are inclusive, hence the -1: a request for
  // bytes 0 to 9999999 is cut to 0 to 4194303, which is 4 MiB.
  range.last = std::min(range.last, range.first + kMaxRangePart - 1);
  answer.part.resize(range.length());
  std::size_t done = 0;
  // pread may return less than asked, so each turn goes on at range.first + done. An interrupted
  // call is repeated; an error or the end of the file stops the loop and keeps what was read so
  // far.
  while (done < answer.part.size()) {
    ssize_t got = ::pread(file->fd(), answer.part.data() + done, answer.part.size() - done,
                          static_cast<off_t>(range.first + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  // With nothing read there is no range to name: last would fall before first, or wrap round when
  // first is 0.
  if (done == 0) {
    answer.status = 500;
    return;
  }
  // After a short read the body and the range must shrink together, or Content-Range would promise
  // bytes that are not sent. With first 100 and 50 bytes read, last becomes 149.
  answer.part.resize(done);
  range.last = range.first + done - 1;
  answer.range = range;
  answer.status = 206;
}

// Takes ownership of answer. The first callback sends the response once; the second, GLib's
// destroy notification, frees what is left, so the clean-up also happens if the source is dropped
// before it runs.
void answer_on_main(LocalFileAnswer* answer) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* local = static_cast<LocalFileAnswer*>(data);
        answer_local_file(*local);
        return G_SOURCE_REMOVE;
      },
      answer,
      [](gpointer data) {
        auto* local = static_cast<LocalFileAnswer*>(data);
        if (local->whole_fd >= 0) ::close(local->whole_fd);
        g_object_unref(local->request);
        delete local;
      });
}

// Copies all it needs from the request, the Range header and the URI, before the pool job starts,
// so that the job has no need of WebKit. It returns before any answer exists. Since answer_on_main
// frees the answer, just one of the two callables given to spawn may run for a request.
void serve_local_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto* handlers = static_cast<const Handlers*>(data);
  std::optional<std::string> range_header;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* range = soup_message_headers_get_one(headers, "Range")) range_header = range;
  }
  auto* answer = new LocalFileAnswer{};
  answer->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  answer->origin = handlers->own_origin;
  std::optional<std::string> path = local_file_path(webkit_uri_scheme_request_get_uri(request));
  // Opening and reading wait on the disk: off the main thread.
  handlers->app->blocking().spawn(
      [handlers, path, range_header, answer] {
        read_local_file(*handlers, path, range_header, *answer);
        answer_on_main(answer);
      },
      [answer] {
        answer->status = 500;
        answer_on_main(answer);
      });
}

}  // namespace

void register_scheme_handlers(WebKitWebContext* web, App& app, const AppContext& context,
                              const std::vector<std::filesystem::path>& local_file_scope) {
  std::string origin = asset_url("");
  origin.pop_back();  // no trailing slash in an origin
  auto* handlers = new Handlers{&app, &context, local_file_scope, origin};  // lives as long as the web context
  std::string asset_scheme(kAssetScheme);
  std::string local_scheme(kLocalFileScheme);
  webkit_web_context_register_uri_scheme(web, asset_scheme.c_str(), serve_embedded, handlers, nullptr);
  webkit_web_context_register_uri_scheme(web, local_scheme.c_str(), serve_local_file, handlers, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  for (const std::string& scheme : {asset_scheme, local_scheme}) {
    // A CORS-enabled scheme can be the target of cross-origin requests, so the front end can fetch
    // from the local-file scheme; the Access-Control-Allow-Origin header of answer_local_file then
    // admits it.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
}

}  // namespace kestrova::platform
