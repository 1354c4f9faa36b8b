#include "snapshots/snapshot_create.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/text.h"
#include "fs/error_mapping.h"
#include "fs/handle_open.h"
#include "fs/metadata.h"
#include "fs/path_parts.h"
#include "fs/path_rules.h"
#include "fs/write_all.h"
#include "receipts/sidecar_path.h"
#include "snapshots/file_identity.h"
#include "snapshots/messages.h"
#include "snapshots/snapshot_name.h"
#include "snapshots/write_provenance.h"
#include "core/error_codes.h"
#include "core/try.h"

namespace kestrova::snapshots {
namespace {

constexpr int kNameAttempts = 16;
// Large enough that a photo of a few MiB takes a few dozen reads and writes, not a thousand.
constexpr std::size_t kCopyBufferBytes = 256 * 1024;

auto store_unusable() { return fail(codes::kStorageUnavailable, messages::kStoreUnusable); }
auto written_unconfirmed() { return fail(codes::kStorageCommitUncertain, messages::kSnapshotWrittenUnconfirmed); }

// 32 lower-case hex digits of 16 fresh random bytes read as one little-endian number;
// none when the generator fails.
std::optional<std::string> random_name_digits() {
  std::array<std::uint8_t, 16> bytes{};
  try {
    fill_random(bytes);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  std::reverse(bytes.begin(), bytes.end());
  return hex_string(bytes);
}

fs::IoStatus copy_all(int from, int to) {
  std::vector<char> buffer(kCopyBufferBytes);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs::errno_failure(errno);
    }
    if (n == 0) return {};
    TRY(fs::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n))));
  }
}

fs::IoStatus flush(int fd) {
  if (::fsync(fd) != 0) return fs::errno_failure(errno);
  return {};
}

// One attempt at one name: reserve it, then create its partial file. None when the name or
// its partial file exists.
Result<std::optional<PendingSnapshotFile>> try_create_name(const PhotoSnapshots& store, const std::string& name,
                                                           const SnapshotFileRequest& request) {
  auto folder = TRY(resolve_receipt_target_folder(request.fs, request.source_folder, request.source_path));
  auto source_name = receipts::path_file_name(request.source_path);
  if (!source_name || !is_valid_utf8(*source_name)) {
    return fail(codes::kStorageUnavailable, messages::kReceiptWriteIncomplete);
  }
  std::string expected_sidecar = fs::join_path(folder.path, *source_name + ".json");
  // No other creation or release is in flight under the write lock, so an entry whose file
  // is gone belongs to a creation that failed or was killed, or to a finished release.
  auto absent = [&store](std::string_view entry) { return store.clear_if_absent(entry); };
  TRY(request.provenance.reserve_snapshot(request.scope, folder.path, folder.identity, name, request.token,
                                          expected_sidecar, absent));
  TRY(resolve_receipt_target_folder(request.fs, request.source_folder, request.source_path));
  auto table = TRY(request.fs.protected_guard());

  const int root = store.root_handle();
  if (auto existing = fs::metadata_at(root, name); existing || !existing.error().is(fs::IoErrorKind::NotFound)) {
    if (existing) return std::optional<PendingSnapshotFile>();
    return std::unexpected(fs::map_io_error(existing.error()));
  }
  auto created = fs::create_named_temp_file(root, partial_snapshot_name(name));
  if (!created) {
    if (created.error().is(fs::IoErrorKind::AlreadyExists)) return std::optional<PendingSnapshotFile>();
    return std::unexpected(fs::map_io_error(created.error()));
  }
  PendingSnapshotFile pending(name, std::move(*created));
  // Records the new file as protected, so that the file commands never reach it.
  if (!fs::check_regular_single_link_file(std::move(table), pending.fd())) return store_unusable();
  return std::optional<PendingSnapshotFile>(std::move(pending));
}

}  // namespace

Result<PendingSnapshotFile> create_snapshot_file(const PhotoSnapshots& store, std::string_view prefix,
                                                 std::string_view suffix, const SnapshotFileRequest& request) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto digits = random_name_digits();
    if (!digits) return store_unusable();
    std::string name = std::string(prefix) + *digits + std::string(suffix);
    auto created = TRY(try_create_name(store, name, request));
    if (created) return std::move(*created);
  }
  return store_unusable();
}

Status bind_snapshot_identity(SnapshotProvenance& provenance, const receipts::WriteLockScope& scope,
                              std::string_view name, int file) {
  auto identity = TRY(file_identity_from_handle(file));
  return provenance.bind_identity(scope, name, identity);
}

Result<std::string> create_snapshot(const PhotoSnapshots& store, fs::FsCore& fs, std::string_view source_path,
                                    const receipts::WorkToken& token, SnapshotProvenance& provenance,
                                    const receipts::WriteLockScope& scope) {
  if (!receipts::names_receipt_version(token)) return fail(codes::kInvalidArgument, messages::kTokenInvalid);
  auto checked = TRY(fs::validate_absolute_path(source_path));
  if (!fs.is_allowed(checked)) return fail(codes::kDirectoryNotAllowed, messages::kSourceNotAllowed);
  auto source_name = receipts::path_file_name(checked);
  auto extension = source_name ? receipts::file_extension(*source_name) : std::nullopt;
  if (!extension || (*extension != "jpg" && *extension != "png")) {
    return fail(codes::kInvalidArgument, messages::kSnapshotFormatInvalid);
  }
  auto parent = receipts::path_parent(checked);
  if (!parent) return fail(codes::kInvalidArgument, messages::kSnapshotFormatInvalid);
  auto folder = TRY(fs.open_allowed_directory(*parent));
  auto source = TRY(fs.open_file_in(folder.get(), *source_name));

  std::string prefix = std::string(kSnapshotPrefix) + token.receiptId + "-" + std::to_string(token.contentRevision) + "-";
  std::string suffix = "." + std::string(*extension);
  TRY(store.verify_root());
  auto pending = TRY(
      create_snapshot_file(store, prefix, suffix, SnapshotFileRequest{fs, provenance, scope, token, folder.get(), checked}));

  TRY(map_error(copy_all(source.get(), pending.fd()), fs::map_io_error));
  TRY(map_error(flush(pending.fd()), fs::map_io_error));
  // Bound before it gets its name (a rename keeps the identity), so a snapshot name never
  // shows a copy that a release could not prove. Until the rename, a failure leaves no file.
  TRY(bind_snapshot_identity(provenance, scope, pending.name(), pending.fd()));
  TRY(store.verify_root());
  TRY(map_error(pending.publish(), fs::map_io_error));
  // From here on the file stays whatever happens.
  std::string path = fs::join_path(store.root(), pending.name());
  if (!flush(store.root_handle())) return written_unconfirmed();
  if (!store.verify_root() || !store.still_names(pending.name(), pending.fd())) return written_unconfirmed();
  return path;
}

Result<std::string> create_photo_snapshot(const PhotoSnapshots& store, fs::FsCore& fs, SnapshotProvenance& provenance,
                                          receipts::ReceiptWrites& writes, const std::optional<std::string>& write_id,
                                          std::string_view source_path, const receipts::WorkToken& token) {
  return writes.with_write_lock(write_id, [&](const receipts::WriteLockScope& scope) {
    return create_snapshot(store, fs, source_path, token, provenance, scope);
  });
}

}  // namespace kestrova::snapshots
