/*
 * Decides which files a local-file request may reach and which bytes of them it gets. Scope
 * patterns become a folder list once their base folders are known; for a request, the URL is
 * turned into an absolute path, that path is opened only if its folder is on the list, and the
 * Range header is then read against the opened file's size. The functions keep no state, so the
 * caller carries each result to the next step.
 */
#include "desktop/local_file_protocol.h"

#include <fcntl.h>
#include <glib.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "fs/handle_open.h"
#include "desktop/navigation_policy.h"

namespace kestrova::platform {
namespace {

constexpr std::string_view kResourceBase = "$RESOURCE/";
constexpr std::string_view kLocalDataBase = "$APPLOCALDATA/";
constexpr std::string_view kChildren = "/*";

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Accepts plain decimal digits only: "12a", "-5", an empty text and a value above 64 bits all give
// nothing.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::filesystem::path> resolve_local_file_scope(std::span<const std::string> patterns,
                                                            const std::optional<std::filesystem::path>& resource,
                                                            const std::optional<std::filesystem::path>& local_data) {
  std::vector<std::filesystem::path> folders;
  for (std::string_view pattern : patterns) {
    if (!pattern.ends_with(kChildren)) continue;
    std::string_view inner = pattern.substr(0, pattern.size() - kChildren.size());
    const std::optional<std::filesystem::path>* base = nullptr;
    if (inner.starts_with(kResourceBase)) {
      base = &resource;
      inner.remove_prefix(kResourceBase.size());
    } else if (inner.starts_with(kLocalDataBase)) {
      base = &local_data;
      inner.remove_prefix(kLocalDataBase.size());
    }
    if (base == nullptr || !base->has_value() || inner.empty()) continue;
    folders.push_back(**base / inner);
  }
  return folders;
}

std::optional<std::string> local_file_path(std::string_view url) {
  std::string text(url);
  GError* error = nullptr;
  // The ENCODED flag leaves percent escapes in the path, so they are decoded exactly once, below.
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error),
                                                    &g_uri_unref);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (g_ascii_strcasecmp(scheme, std::string(kLocalFileScheme).c_str()) != 0 || host == nullptr ||
      g_ascii_strcasecmp(host, std::string(kLocalFileHost).c_str()) != 0 || g_uri_get_port(uri.get()) != -1 ||
      g_uri_get_userinfo(uri.get()) != nullptr) {
    return std::nullopt;
  }
  std::string_view encoded = g_uri_get_path(uri.get());
  if (!encoded.starts_with('/')) return std::nullopt;
  // Only the URL's own slash goes. "/%2Fmedia%2Fa.mp4" becomes "%2Fmedia%2Fa.mp4" and decodes to
  // "/media/a.mp4"; a path that does not decode to a leading slash is refused.
  encoded.remove_prefix(1);
  std::string encoded_text(encoded);
  // g_uri_unescape_string refuses an encoded NUL.
  std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(encoded_text.c_str(), nullptr), &g_free);
  if (!decoded || decoded.get()[0] != '/') return std::nullopt;
  return std::string(decoded.get());
}

std::expected<OpenedFile, LocalFileRefusal> open_scoped_file(std::span<const std::filesystem::path> scope,
                                                             std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::unexpected(LocalFileRefusal::Forbidden);
  std::string_view folder = path.substr(0, slash);
  std::string_view name = path.substr(slash + 1);
  // The folder comparison sees only the text before the last slash, so "/media/.." would pass it
  // with ".." as the name.
  if (name.empty() || name == "." || name == "..") return std::unexpected(LocalFileRefusal::Forbidden);

  const std::filesystem::path* match = nullptr;
  for (const auto& candidate : scope) {
    if (candidate.native() == folder) match = &candidate;
  }
  if (match == nullptr) return std::unexpected(LocalFileRefusal::Forbidden);

  auto dir = fs::open_directory_nofollow(match->native());
  if (!dir) return std::unexpected(LocalFileRefusal::NotFound);
  // The name is looked up relative to the open folder handle, not through the full path again.
  auto file = fs::open_regular_at(dir->get(), name, O_RDONLY, false);
  if (!file) {
    return std::unexpected(file.error().is(fs::IoErrorKind::NotFound) ? LocalFileRefusal::NotFound
                                                                      : LocalFileRefusal::Forbidden);
  }
  // Regular-file reads never block; clear O_NONBLOCK for the readers that follow.
  int flags = ::fcntl(file->fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file->fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return OpenedFile{std::move(file->fd), file->metadata.size};
}

// Syntax that can't be honoured falls back to the whole file; only a well-formed range that
// selects no byte is unsatisfiable.
RangeRequest parse_range_header(std::optional<std::string_view> header, std::uint64_t size) {
  RangeRequest whole;
  if (!header) return whole;
  std::string_view text = trim(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (text.size() < kUnit.size() || g_ascii_strncasecmp(text.data(), kUnit.data(), kUnit.size()) != 0) return whole;
  text = trim(text.substr(kUnit.size()));
  if (text.find(',') != std::string_view::npos) return whole;
  std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = trim(text.substr(0, dash));
  std::string_view last_text = trim(text.substr(dash + 1));

  RangeRequest unsatisfiable{RangeRequest::Kind::Unsatisfiable, {}};
  if (first_text.empty()) {  // suffix: the last N bytes
    auto count = parse_number(last_text);
    if (!count) return whole;
    if (*count == 0 || size == 0) return unsatisfiable;
    // A suffix longer than the file covers all of it. For 2000 bytes, "-500" gives 1500 to 1999
    // and "-5000" gives 0 to 1999.
    std::uint64_t length = std::min(*count, size);
    return {RangeRequest::Kind::Part, {size - length, size - 1}};
  }
  auto first = parse_number(first_text);
  if (!first) return whole;
  // Guards against wrapping below zero on an empty file; any start is then refused by the size
  // check at the end.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto requested = parse_number(last_text);
    if (!requested || *requested < *first) return whole;
    // An end past the file is cut to its last byte: "100-5000" on 2000 bytes gives 100 to 1999. An
    // end before the start has already fallen back to the whole file.
    last = std::min(*requested, last);
  }
  if (*first >= size) return unsatisfiable;
  return {RangeRequest::Kind::Part, {*first, last}};
}

}  // namespace kestrova::platform
