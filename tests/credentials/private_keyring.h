#pragma once
// A private session bus with its own gnome-keyring Secret Service, unlocked, for the life of
// the object. Points DBUS_SESSION_BUS_ADDRESS of this process at it. Needs the test profile's
// HOME and XDG folders set first: the keyring files go to its XDG_DATA_HOME.

#include <memory>
#include <optional>
#include <string>

#include "support/line_process.h"

namespace kestrova::testing {

class PrivateKeyring {
 public:
  PrivateKeyring();
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // The stored credential text as secret-tool reads it; none when nothing is stored.
  std::optional<std::string> lookup() const;
  // Stores any text under the credential's attributes, replacing what is there.
  void store_raw(const std::string& text) const;
  // Locks the default collection through the Secret Service's Lock method.
  void lock() const;

 private:
  std::unique_ptr<LineProcess> bus_;
  std::unique_ptr<LineProcess> keyring_;
};

// Points this process at a session bus address where nothing listens.
void use_unreachable_session_bus();

}  // namespace kestrova::testing
