#pragma once
// The credential manager: the upload key in the system credential store, behind one lock
// that every credential and settings operation holds from start to end. The lock is the
// outermost one: the settings file's own lock is taken inside it. Nothing is cached.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/command_error.h"
#include "upload/secret_buffer.h"
#include "upload/secret_record.h"
#include "upload/secret_store.h"

namespace kestrova::upload {

class CredentialManager;

// Proof that the manager's lock is held. Left by an exception, it marks the lock broken:
// every later operation then fails with CREDENTIAL_UNAVAILABLE.
class CredentialLock {
 public:
  CredentialLock(CredentialLock&&) noexcept = default;
  CredentialLock& operator=(CredentialLock&&) = delete;
  ~CredentialLock();

 private:
  friend class CredentialManager;
  CredentialLock(std::unique_lock<std::mutex> held, std::atomic<bool>& broken)
      : held_(std::move(held)), broken_(&broken), exceptions_(std::uncaught_exceptions()) {}

  std::unique_lock<std::mutex> held_;
  std::atomic<bool>* broken_;
  int exceptions_;
};

class CredentialManager {
 public:
  // Over the store the application chooses (the system credential store; a memory one in tests).
  explicit CredentialManager(std::shared_ptr<SecretStore> store);

  // Takes the lock (not re-entrant). A broken lock gives CREDENTIAL_UNAVAILABLE.
  Result<CredentialLock> lock();

  // The record operations; the caller holds the lock.
  // The stored record, none when nothing is stored; CREDENTIAL_VERIFICATION_FAILED when
  // the stored bytes are not a record of version 1 with a key in the format.
  Result<std::optional<SecretRecord>> load_secret_record(const CredentialLock&);
  // Stores the key's record and reads it back byte for byte.
  Status store_secret_record(const CredentialLock&, std::string_view key);
  // Removes the credential and checks that nothing is stored any more.
  Status erase_secret_record(const CredentialLock&);

  // The stored key for a request; CREDENTIAL_NOT_CONFIGURED when none is stored. Takes the
  // lock.
  Result<SecretBuffer> require_upload_credential();
  // Whether a readable credential is stored. Takes the lock.
  Result<bool> has_upload_credential();

 private:
  std::shared_ptr<SecretStore> store_;
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

}  // namespace kestrova::upload
