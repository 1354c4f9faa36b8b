#pragma once
// Receipt write sessions: one open session at a time holds the capture lock, and every
// write that may belong to a session runs through `with_write_lock`.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "fs/fs_core.h"
#include "fs/native_lock.h"
#include "receipts/folder_room.h"

namespace kestrova::receipts {

namespace messages {
inline constexpr std::string_view kInvalidOperationId = "收據寫入作業識別無效";
inline constexpr std::string_view kWriteLockUnusable = "收據寫入鎖無法安全使用，請稍後重試";
inline constexpr std::string_view kOwnerChanged = "收據寫入權限已結束，請重新開始操作";
inline constexpr std::string_view kLockMovedAfterWrite = "收據操作已執行，但寫入鎖位置已變更，請重新讀取後再繼續。";
}  // namespace messages

// Proof, handed to an operation, that the capture lock is held while it runs.
class WriteLockScope {
 public:
  // The capture lock folder and file are still the objects that were locked.
  Status verify() const { return capture_lock_->verify(lock_file_); }
  const fs::NativeLockDirectory& capture_lock() const { return *capture_lock_; }
  int lock_file() const { return lock_file_; }

 private:
  friend class ReceiptWrites;
  friend class HeldCaptureLock;
  WriteLockScope(const fs::NativeLockDirectory& capture_lock, int lock_file)
      : capture_lock_(&capture_lock), lock_file_(lock_file) {}
  const fs::NativeLockDirectory* capture_lock_;
  int lock_file_;
};

// The capture lock taken with a single try by a caller that must not wait for a write
// (the reclamation report); held until this object goes.
class HeldCaptureLock {
 public:
  const WriteLockScope& scope() const { return scope_; }

 private:
  friend class ReceiptWrites;
  HeldCaptureLock(fs::NativeLockGuard guard, const fs::NativeLockDirectory& capture_lock)
      : guard_(std::move(guard)), scope_(capture_lock, guard_.fd()) {}
  fs::NativeLockGuard guard_;
  WriteLockScope scope_;
};

class ReceiptWrites {
 public:
  // Opens the capture lock folder; its error passes through unchanged.
  static Result<std::unique_ptr<ReceiptWrites>> create(fs::FsCore& fs, std::string_view folder);

  // A new session's writeId, or the open session's for a repeated operationId.
  Result<std::string> begin(const std::optional<std::string>& operation_id);
  // Never fails; an unknown writeId is ignored.
  void end(std::string_view write_id);

  // Runs `operation(const WriteLockScope&)` inside the named session, or under a one-shot
  // capture lock without one, verifying the lock before and after.
  template <class Operation>
  auto with_write_lock(const std::optional<std::string>& write_id, Operation&& operation)
      -> decltype(operation(std::declval<const WriteLockScope&>()));

  std::size_t open_sessions() const;

  // One try at the capture lock; none while a session or a write holds it.
  Result<std::optional<HeldCaptureLock>> try_capture_lock() const;

  // What the receipt folders hold, kept between the writes made under the capture lock.
  FolderRooms& folder_rooms() { return folder_rooms_; }

 private:
  struct WriteSession {
    explicit WriteSession(fs::NativeLockGuard held) : guard(std::move(held)) {}
    fs::NativeLockGuard guard;
    std::mutex operation_lock;
  };

  explicit ReceiptWrites(std::shared_ptr<fs::NativeLockDirectory> capture) : capture_lock_(std::move(capture)) {}
  Result<std::shared_ptr<WriteSession>> session_for(const std::optional<std::string>& write_id);

  std::shared_ptr<fs::NativeLockDirectory> capture_lock_;
  mutable std::mutex writes_mutex_;
  std::map<std::string, std::shared_ptr<WriteSession>, std::less<>> writes_;
  std::mutex operations_mutex_;
  std::map<std::string, std::string, std::less<>> operations_;
  FolderRooms folder_rooms_;
};

// A version 4 UUID text made from 16 random bytes.
std::string format_write_id(std::array<std::uint8_t, 16> bytes);

template <class Operation>
auto ReceiptWrites::with_write_lock(const std::optional<std::string>& write_id, Operation&& operation)
    -> decltype(operation(std::declval<const WriteLockScope&>())) {
  auto session = TRY(session_for(write_id));
  std::lock_guard operation_guard((session)->operation_lock);
  WriteLockScope scope(*capture_lock_, (session)->guard.fd());
  TRY(scope.verify());
  auto result = operation(scope);
  if (auto still_held = scope.verify(); !still_held) {
    return std::unexpected(CommandError(codes::kStorageCommitUncertain, messages::kLockMovedAfterWrite));
  }
  return result;
}

}  // namespace kestrova::receipts
