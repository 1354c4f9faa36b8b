/*
 * Reads a sidecar from a descriptor into memory under a size cap, then checks size and encoding.
 * Both overloads share read_capped and check_read and differ in who closes the descriptor.
 */
#include "receipts/sidecar_read.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/utf8.h"
#include "receipts/sidecar_format.h"
#include "receipts/sidecar_validator.h"

namespace kestrova::receipts {
namespace {

// One byte past the cap is enough to tell an oversized file.
constexpr std::size_t kReadLimit = kMaxSidecarBytes + 1;

Result<std::string> read_capped(int fd) {
  std::string text;
  std::array<char, 64 * 1024> chunk;
  while (text.size() < kReadLimit) {
    // After sixteen full chunks of 65,536 bytes the text holds 1,048,576, so the last read asks
    // for 1 byte.
    std::size_t want = std::min(chunk.size(), kReadLimit - text.size());
    ssize_t n = ::read(fd, chunk.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(codes::kStorageUnavailable, messages::kSidecarReadFailed);
    }
    if (n == 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return text;
}

Result<std::string> check_read(Result<std::string> text) {
  if (!text) return text;
  // Size comes before encoding: a text stopped at the limit may end inside a character and would
  // otherwise be reported as badly encoded.
  if (text->size() > kMaxSidecarBytes) return fail(codes::kMetadataCorrupt, messages::kSidecarTooLarge);
  if (!utf16_length_if_well_formed(*text)) return fail(codes::kStorageUnavailable, messages::kSidecarEncodingInvalid);
  return text;
}

}  // namespace

Result<std::string> read_receipt_data_bounded(int fd) { return check_read(read_capped(fd)); }

Result<std::string> read_receipt_data_bounded(fs::UniqueFd fd) {
  auto text = read_capped(fd.get());
  fd.reset();
  return check_read(std::move(text));
}

}  // namespace kestrova::receipts
