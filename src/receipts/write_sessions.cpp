/*
 * Hands out write ids for sessions that hold the capture lock, and finds a session again by its
 * id. operations_ maps an operationId to a write id, and writes_ maps that id to the session whose
 * guard keeps the lock. Where both mutexes are needed, operations_mutex_ is taken before
 * writes_mutex_; the reverse order in one place could deadlock.
 */
#include "receipts/write_sessions.h"

#include <array>

#include "core/text.h"
#include "core/try.h"

namespace kestrova::receipts {

Result<std::unique_ptr<ReceiptWrites>> ReceiptWrites::create(fs::FsCore& fs, std::string_view folder) {
  auto capture = TRY(fs::NativeLockDirectory::open(fs, folder));
  return std::unique_ptr<ReceiptWrites>(new ReceiptWrites(std::move(capture)));
}

// Byte 6 gets version 4 in its high nibble and byte 8 the variant bits 10, so 0xFF becomes 0x4F
// and 0xBF. The third group of the text thus starts with 4.
std::string format_write_id(std::array<std::uint8_t, 16> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string hex = hex_string(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

Result<std::string> ReceiptWrites::begin(const std::optional<std::string>& operation_id) {
  if (operation_id) {
    if (operation_id->empty() || operation_id->size() > 128 || has_non_token_byte(*operation_id)) {
      return fail(codes::kInvalidArgument, messages::kInvalidOperationId);
    }
    // Looked up before the lock is awaited: a repeated operationId whose session is open would
    // otherwise wait for the lock which that same session holds.
    std::lock_guard operations(operations_mutex_);
    if (auto it = operations_.find(*operation_id); it != operations_.end()) {
      std::lock_guard writes(writes_mutex_);
      if (writes_.contains(it->second)) return it->second;
      operations_.erase(it);
    }
  }

  // No map mutex is held while the capture lock is awaited.
  auto held = TRY(capture_lock_->lock());
  auto session = std::make_shared<WriteSession>(std::move(held));

  std::array<std::uint8_t, 16> random{};
  try {
    fill_random(random);
  } catch (...) {
    // Nothing is in the maps yet, so leaving here just drops the session and its guard.
    return fail(codes::kStorageUnavailable, messages::kWriteLockUnusable);
  }
  std::string write_id = format_write_id(random);

  std::lock_guard operations(operations_mutex_);
  std::lock_guard writes(writes_mutex_);
  // Looked up again, since another begin with this operationId may have finished while no mutex
  // was held.
  if (operation_id) {
    if (auto it = operations_.find(*operation_id); it != operations_.end()) {
      if (writes_.contains(it->second)) return it->second;  // the new session is dropped unused
      operations_.erase(it);
    }
    operations_.emplace(*operation_id, write_id);
  }
  writes_[write_id] = std::move(session);
  return write_id;
}

void ReceiptWrites::end(std::string_view write_id) {
  std::shared_ptr<WriteSession> released;  // dropped after both mutexes are unlocked
  std::lock_guard operations(operations_mutex_);
  std::erase_if(operations_, [&](const auto& entry) { return entry.second == write_id; });
  std::lock_guard writes(writes_mutex_);
  if (auto it = writes_.find(write_id); it != writes_.end()) {
    // A write still running in this session has its own shared_ptr, so the guard lives until that
    // write returns.
    released = std::move(it->second);
    writes_.erase(it);
  }
}

Result<std::shared_ptr<ReceiptWrites::WriteSession>> ReceiptWrites::session_for(
    const std::optional<std::string>& write_id) {
  if (write_id) {
    std::lock_guard writes(writes_mutex_);
    auto it = writes_.find(*write_id);
    if (it == writes_.end()) return fail(codes::kStorageOwnerChanged, messages::kOwnerChanged);
    return it->second;
  }
  // A session made without an id is not entered in writes_, so open_sessions does not count it and
  // it ends with the caller's pointer.
  auto held = TRY(capture_lock_->lock());
  return std::make_shared<WriteSession>(std::move(held));
}

std::size_t ReceiptWrites::open_sessions() const {
  std::lock_guard writes(writes_mutex_);
  return writes_.size();
}

// An empty optional means that the lock is taken, which is not an error. The result refers to
// *capture_lock_, which must outlive it.
Result<std::optional<HeldCaptureLock>> ReceiptWrites::try_capture_lock() const {
  auto tried = TRY(capture_lock_->try_lock());
  if (!tried) return std::optional<HeldCaptureLock>();
  return std::optional<HeldCaptureLock>(HeldCaptureLock(std::move(*tried), *capture_lock_));
}

}  // namespace kestrova::receipts
