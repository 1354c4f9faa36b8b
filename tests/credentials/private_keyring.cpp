/*
 * Runs a private D-Bus session bus with an unlocked gnome-keyring on it, and reads, plants and
 * locks the stored credential through outside tools. The constructor exports the bus address
 * before it launches the keyring daemon, and the tools find the same bus through that variable.
 * The item is addressed by attributes made from the platform's own service and account constants,
 * so the tools reach the record that the application's store writes.
 */
#include "credentials/private_keyring.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/system_secret_store.h"
#include "support/process.h"

namespace kestrova::testing {
namespace {

const std::string kService(platform::kCredentialService);
const std::string kAccount(platform::kCredentialAccount);
// Name and value alternate, as secret-tool expects them. If they drift from what the store writes,
// lookup finds nothing although a record exists.
const std::vector<std::string> kAttributes = {"xdg:schema", kService, "service", kService, "account", kAccount};

ProcessResult call_secret_service(const std::string& method, const std::string& argument) {
  return run_process({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                      "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service." + method, argument},
                     {}, "", 20);
}

std::string login_collection() { return "/org/freedesktop/secrets/collection/login"; }

}  // namespace

// When a step throws, the destructor does not run, but the members already set are still
// destroyed, keyring_ before bus_.
PrivateKeyring::PrivateKeyring() {
  // A prompter must fail at once instead of waiting on a display; an outer keyring must not
  // be found.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK"}) ::unsetenv(name);
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr) throw std::runtime_error("XDG_RUNTIME_DIR is not set");
  std::filesystem::create_directories(runtime);
  ::chmod(runtime, 0700);

  // With --nofork the child is the daemon itself, so bus_ controls it directly; the address
  // arrives on its standard output.
  bus_ = std::make_unique<LineProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
      std::map<std::string, std::string>{});
  auto address = bus_->read_line(std::chrono::seconds(20));
  if (!address || address->empty()) throw std::runtime_error("dbus-daemon gave no address");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);

  keyring_ = std::make_unique<LineProcess>(
      std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
      std::map<std::string, std::string>{});
  // With --unlock the daemon reads the password from standard input up to its end, so closing the
  // input lets it go on.
  keyring_->send("test-keyring-password");
  keyring_->close_input();

  // Asking the service itself before it owns its name would let the bus start a second,
  // locked daemon; so wait for the name first, then for the unlocked login collection.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Both waits share one deadline of 20 seconds. It is checked only after a failed try.
  auto wait_for = [&](auto ready) {
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the keyring did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  wait_for([] {
    return run_process({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                        "org.freedesktop.secrets"},
                       {}, "", 20)
               .out.find("true") != std::string::npos;
  });
  // The path appears in the reply once the default alias points at the login collection.
  wait_for([] { return call_secret_service("ReadAlias", "default").out.find(login_collection()) != std::string::npos; });
}

PrivateKeyring::~PrivateKeyring() {
  // The keyring is a client of the bus, so it goes first.
  keyring_.reset();
  bus_.reset();
}

std::optional<std::string> PrivateKeyring::lookup() const {
  std::vector<std::string> argv = {"secret-tool", "lookup"};
  argv.insert(argv.end(), kAttributes.begin(), kAttributes.end());
  auto found = run_process(argv, {}, "", 20);
  // Any non-zero exit of the tool reads as none.
  if (found.exit_code != 0) return std::nullopt;
  return found.out;
}

// secret-tool takes the secret from standard input, so the text never appears among the arguments.
void PrivateKeyring::store_raw(const std::string& text) const {
  std::vector<std::string> argv = {"secret-tool", "store", "--label=test record"};
  argv.insert(argv.end(), kAttributes.begin(), kAttributes.end());
  if (run_process(argv, {}, text, 20).exit_code != 0) throw std::runtime_error("secret-tool store failed");
}

void PrivateKeyring::lock() const {
  // Lock takes an array of object paths, here ['/org/freedesktop/secrets/collection/login'].
  auto locked = call_secret_service("Lock", "['" + login_collection() + "']");
  if (locked.exit_code != 0) throw std::runtime_error("Lock failed: " + locked.err);
}

void use_unreachable_session_bus() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrova-test-bus", 1);
}

}  // namespace kestrova::testing
