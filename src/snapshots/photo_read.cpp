/*
 * Loads one allowed file into memory under a fixed size limit. The path-taking function checks the
 * path, the allowance and the reported size, then passes the open handle to the reading loop. The
 * loop judges the size again by the bytes it received, because the file can change after its
 * metadata was read.
 */
#include "snapshots/photo_read.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fs/messages.h"
#include "fs/metadata.h"
#include "fs/path_rules.h"
#include "snapshots/messages.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::snapshots {
namespace {

constexpr std::uint64_t kReadCap = kMaxPreviewBytes + 1;

auto size_invalid() { return fail(codes::kInvalidArgument, messages::kPreviewSizeInvalid); }

}  // namespace

Result<std::vector<std::uint8_t>> read_preview_bytes(const fs::UniqueFd& file, std::uint64_t size_hint) {
  // One byte more than the size, so that a file grown meanwhile is seen.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::min(size_hint + 1, kReadCap)));
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      if (out.size() >= kReadCap) break;
      // Doubling limits the copying when the file outgrew its hint: a hint of 0 starts at 1 byte,
      // then 2, 4 and so on up to the cap.
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.size() * 2, kReadCap)));
    }
    ssize_t n = ::read(file.get(), out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(codes::kStorageUnavailable, messages::kPhotoReadFailed);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // A count above the limit can only come from the cap's extra byte, which proves the file too
  // large.
  if (filled == 0 || filled > kMaxPreviewBytes) return size_invalid();
  out.resize(filled);
  return out;
}

Result<std::vector<std::uint8_t>> read_photo_bytes(fs::FsCore& fs, std::string_view path) {
  auto checked = TRY(fs::validate_absolute_path(path));
  if (!fs.is_allowed(checked)) return fail(codes::kFileNotAllowed, fs::messages::kFileNotAllowed);
  auto file = TRY(fs.open_allowed_file(checked));
  auto metadata = fs::metadata_of(file.get());
  if (!metadata) return fail(codes::kStorageUnavailable, messages::kPhotoSizeUnknown);
  if (metadata->size > kMaxPreviewBytes) return size_invalid();
  return read_preview_bytes(file, metadata->size);
}

}  // namespace kestrova::snapshots
