#pragma once
// The local-file protocol's rules: which folders it serves, how a URL names a file, how a
// file is opened (by handle, regular files only) and which byte range a request asks for.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/unique_fd.h"

namespace kestrova::platform {

// Resolves scope patterns of the form "$RESOURCE/<folder>/*" and "$APPLOCALDATA/<folder>/*"
// into the folders whose direct children are served. A pattern whose base is unknown is
// left out.
std::vector<std::filesystem::path> resolve_local_file_scope(std::span<const std::string> patterns,
                                                            const std::optional<std::filesystem::path>& resource,
                                                            const std::optional<std::filesystem::path>& local_data);

// The absolute path that a local-file URL names: http://asset.localhost/<percent-encoded path>.
// Nothing for another scheme or host, a port, a user, an encoded NUL or a relative path.
std::optional<std::string> local_file_path(std::string_view url);

enum class LocalFileRefusal { NotFound, Forbidden };

// An open regular file and its size.
struct OpenedFile {
  fs::UniqueFd handle;
  std::uint64_t size_bytes = 0;

  int fd() const { return handle.get(); }
  std::uint64_t size() const { return size_bytes; }
};

// Opens `path` when it is a direct child of one of the scope folders (compared by text, so
// "..", "." and doubled slashes never match), without following a link at the name and
// only when it is a regular file. Outside the scope, a link or another kind of file is
// Forbidden; a missing name inside the scope is NotFound.
std::expected<OpenedFile, LocalFileRefusal> open_scoped_file(std::span<const std::filesystem::path> scope,
                                                             std::string_view path);

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

struct RangeRequest {
  enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
  ByteRange range;
};

// Reads a Range header against a file of `size` bytes. One "bytes=" range is honoured;
// no header, several ranges or malformed text ask for the whole file.
RangeRequest parse_range_header(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace kestrova::platform
