#pragma once
// The system credential store as the credential manager sees it: one credential of this
// application, read, replaced or removed whole.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "upload/secret_buffer.h"

namespace kestrova::upload {

enum class SecretStoreErrorKind : std::uint8_t {
  Unsupported,   // the system offers no credential store
  AccessDenied,  // the store refuses access (locked, unlock refused or not answered)
  Unavailable,   // any other failure of the store
};

template <class T>
using SecretStoreResult = std::expected<T, SecretStoreErrorKind>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored bytes; none when nothing is stored.
  virtual SecretStoreResult<std::optional<SecretBuffer>> get() = 0;
  // Stores the bytes in place of whatever was stored.
  virtual SecretStoreResult<void> set(std::string_view bytes) = 0;
  // Removes the credential; done also when nothing was stored.
  virtual SecretStoreResult<void> remove() = 0;
};

}  // namespace kestrova::upload
