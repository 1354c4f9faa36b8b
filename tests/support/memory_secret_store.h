#pragma once
// A credential store in memory, for tests and benchmarks that need a stored upload key
// without a session bus and a keyring.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "upload/credential_manager.h"

namespace kestrova::testing {

struct MemorySecretStore : upload::SecretStore {
  std::optional<std::string> stored;

  upload::SecretStoreResult<std::optional<upload::SecretBuffer>> get() override {
    if (!stored) return std::optional<upload::SecretBuffer>();
    return std::optional<upload::SecretBuffer>(upload::SecretBuffer(*stored));
  }
  upload::SecretStoreResult<void> set(std::string_view bytes) override {
    stored = std::string(bytes);
    return {};
  }
  upload::SecretStoreResult<void> remove() override {
    stored.reset();
    return {};
  }
};

// A credential manager over memory holding `key` (none: nothing stored).
inline std::unique_ptr<upload::CredentialManager> credentials_holding(std::optional<std::string_view> key) {
  auto manager = std::make_unique<upload::CredentialManager>(std::make_shared<MemorySecretStore>());
  if (key) {
    auto lock = manager->lock();
    if (!lock || !manager->store_secret_record(*lock, *key)) return nullptr;
  }
  return manager;
}

}  // namespace kestrova::testing
