#pragma once
// The credential manager over the system credential store. Its lock serialises every
// credential and settings operation.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/command_error.h"

namespace kestrova::upload {

class CredentialManager {
 public:
  CredentialManager() = default;
  std::mutex& lock() { return lock_; }

  // The stored API key, handed over to the caller (who wipes it). CREDENTIAL_NOT_CONFIGURED
  // "請先設定上傳憑證" when none is stored.
  Result<std::string> require_upload_credential() {
    std::lock_guard guard(lock_);
    std::optional<std::string> key;
#ifdef KESTROVA_TEST_BUILD
    if (test_key_source_) {
      auto stored = test_key_source_();
      if (!stored) return std::unexpected(stored.error());
      key = std::move(*stored);
    }
#endif
    if (!key) return fail("CREDENTIAL_NOT_CONFIGURED", "請先設定上傳憑證");
    return std::move(*key);
  }

#ifdef KESTROVA_TEST_BUILD
  // Test builds: a key source in place of the system credential store.
  using TestKeySource = std::function<Result<std::optional<std::string>>()>;
  void set_test_key_source(TestKeySource source) {
    std::lock_guard guard(lock_);
    test_key_source_ = std::move(source);
  }
#endif

 private:
  std::mutex lock_;
#ifdef KESTROVA_TEST_BUILD
  TestKeySource test_key_source_;
#endif
};

}  // namespace kestrova::upload
