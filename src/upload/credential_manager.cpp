/*
 * Reads, writes and erases the single secret record in the store, one caller at a time. A caller
 * first takes a CredentialLock from lock() and hands it to the record methods, which use it only
 * as proof that the mutex is held. Writing and erasing read the store again before they report
 * success. An exception thrown while the lock is held marks the manager broken, and later lock()
 * calls fail.
 */
#include "upload/credential_manager.h"

#include "upload/credential_errors.h"
#include "core/try.h"

namespace kestrova::upload {

CredentialLock::~CredentialLock() {
  // A higher count than the recorded one means a throw is unwinding this scope. The flag is set
  // before the member held_ releases the mutex, so the next waiter sees it.
  if (held_.owns_lock() && std::uncaught_exceptions() > exceptions_) broken_->store(true);
}

CredentialManager::CredentialManager(std::shared_ptr<SecretStore> store) : store_(std::move(store)) {}

Result<CredentialLock> CredentialManager::lock() {
  // Refuses at once instead of waiting for the mutex.
  if (broken_.load()) return fail(codes::kCredentialUnavailable, messages::kStoreUnavailable);
  std::unique_lock held(mutex_);
  // It may have broken while this call waited.
  if (broken_.load()) return fail(codes::kCredentialUnavailable, messages::kStoreUnavailable);
  return CredentialLock(std::move(held), broken_);
}

Result<std::optional<SecretRecord>> CredentialManager::load_secret_record(const CredentialLock&) {
  auto bytes = store_->get();
  if (!bytes) return fail_store(bytes.error());
  // A missing record is a success with no value; a record that can't be read or has the wrong
  // version or key format is an error.
  if (!*bytes) return std::optional<SecretRecord>();
  auto record = read_secret_record((*bytes)->view());
  if (!record || record->version != kSecretRecordVersion || !is_credential_format(record->secret.view())) {
    return fail(codes::kCredentialVerificationFailed, messages::kVerificationFailed);
  }
  return std::optional<SecretRecord>(std::move(*record));
}

Status CredentialManager::store_secret_record(const CredentialLock&, std::string_view key) {
  // The format and size checks come before set(), so a refused key leaves the stored record
  // untouched.
  TRY(check_credential_format(key));
  SecretBuffer record = write_secret_record(key);
  if (record.size() > kMaxSecretRecordBytes) return fail(codes::kInvalidArgument, messages::kRecordTooLarge);
  if (auto stored = store_->set(record.view()); !stored) return fail_store(stored.error());
  auto read_back = store_->get();
  if (!read_back) return fail_store(read_back.error());
  // Compares the whole record, so a missing or altered copy counts as a failure even though set()
  // succeeded.
  if (!*read_back || !(**read_back == record)) {
    return fail(codes::kCredentialVerificationFailed, messages::kVerificationFailed);
  }
  return {};
}

Status CredentialManager::erase_secret_record(const CredentialLock&) {
  if (auto removed = store_->remove(); !removed) return fail_store(removed.error());
  auto left = store_->get();
  if (!left) return fail_store(left.error());
  if (*left) return fail(codes::kCredentialVerificationFailed, messages::kVerificationFailed);
  return {};
}

Result<SecretBuffer> CredentialManager::require_upload_credential() {
  auto held = TRY(lock());
  auto record = TRY(load_secret_record(held));
  // Here, unlike in has_upload_credential, a missing record is an error.
  if (!record) return fail(codes::kCredentialNotConfigured, messages::kNotConfigured);
  return std::move((record)->secret);
}

Result<bool> CredentialManager::has_upload_credential() {
  auto held = TRY(lock());
  auto record = TRY(load_secret_record(held));
  return record.has_value();
}

}  // namespace kestrova::upload
