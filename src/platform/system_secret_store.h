#pragma once
// The upload credential in the desktop's Secret Service (libsecret over the session bus):
// one item under our own schema, holding the record bytes as they are. A locked collection
// or item is unlocked through the service's prompt; a prompt that is dismissed or not
// answered within the time limit is AccessDenied, never "nothing stored". There is no
// fallback to any other storage.

#include <chrono>
#include <string_view>

#include "upload/secret_store.h"

namespace kestrova::platform {

// The schema name, also stored as the "service" attribute, and the "account" attribute.
inline constexpr std::string_view kCredentialService = "com.tallmarsh.app.upload.v1";
inline constexpr std::string_view kCredentialAccount = "destination-bound-credential";
// How long one operation may wait, an unlock prompt included.
inline constexpr std::chrono::seconds kSecretStoreTimeLimit{120};

class SystemSecretStore final : public upload::SecretStore {
 public:
  explicit SystemSecretStore(std::chrono::milliseconds time_limit = kSecretStoreTimeLimit)
      : time_limit_(time_limit) {}

  upload::SecretStoreResult<std::optional<upload::SecretBuffer>> get() override;
  upload::SecretStoreResult<void> set(std::string_view bytes) override;
  upload::SecretStoreResult<void> remove() override;

 private:
  std::chrono::milliseconds time_limit_;
};

}  // namespace kestrova::platform
