/*
 * Keeps one credential in the desktop's Secret Service through libsecret. Reading, storing and
 * removing take the same path: start a Deadline, open a Session on its cancellable, unlock the
 * default collection, then do the work; a failed step ends the operation with an error kind. The
 * Deadline must come first, because the Session borrows its cancellable and has to be destroyed
 * before it. The calls block, and may wait for the user to answer a prompt.
 */
#include "platform/system_secret_store.h"
#include "core/try.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrova::platform {
namespace {

using upload::SecretBuffer;
using upload::SecretStoreErrorKind;
using upload::SecretStoreResult;

// Shown to the user by keyring tools. Items are searched for by schema and attributes, so this
// text plays no part in finding them.
constexpr const char* kItemLabel = "Kestrova upload credential (v1)";

// Static, because libsecret is given a bare pointer to it. SECRET_SCHEMA_NONE makes searches match
// the schema name too, so a changed name would no longer find items stored earlier. The null entry
// ends the attribute list.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      kCredentialService.data(),
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

// Storing and searching both build their attributes here, so that what one writes the other finds.
// The caller owns the table.
GHashTable* credential_attributes() {
  return secret_attributes_build(credential_schema(), "service", kCredentialService.data(), "account",
                                 kCredentialAccount.data(), nullptr);
}

// Cancels the operation's calls once the time limit passes, so a prompt nobody answers
// cannot hold a blocking-pool thread for ever.
class Deadline {
 public:
  // The watcher sleeps until the destructor sets ended_ or the limit passes, and cancels only in
  // the second case. The limit covers all calls of an operation together: of 30 seconds, a prompt
  // answered after 20 leaves 10 for the rest.
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), watcher_([this, limit] {
          std::unique_lock held(mutex_);
          if (!ended_cv_.wait_for(held, limit, [this] { return ended_; })) g_cancellable_cancel(cancellable_);
        }) {}
  // ended_ is set under the mutex so that the watcher cannot miss it between its test and its
  // sleep. The join comes before the unref, because the watcher may still be using the
  // cancellable.
  ~Deadline() {
    {
      std::lock_guard held(mutex_);
      ended_ = true;
    }
    ended_cv_.notify_all();
    watcher_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  // Must stay the last member: members are initialised in the order of declaration, and the thread
  // uses the mutex, the condition variable and the flag as soon as it starts.
  std::thread watcher_;
};

// A locked store or a refusal is AccessDenied, no Secret Service on the bus is Unsupported, and
// the rest, cancellation included, is Unavailable. unlock tests for cancellation before it comes
// here, since there it means something else.
SecretStoreErrorKind kind_of(const GError* error) {
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED)) {
    return SecretStoreErrorKind::AccessDenied;
  }
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return SecretStoreErrorKind::Unsupported;
  }
  return SecretStoreErrorKind::Unavailable;
}

// The D-Bus path identifies an object, whereas two proxies of the same object may be different
// pointers; unlock therefore compares paths.
std::string object_path(gpointer proxy) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy)); }

// One operation's connection to the Secret Service.
class Session {
 public:
  // The session keeps cancellable as a borrowed pointer, so it must outlive the session.
  static SecretStoreResult<Session> open(GCancellable* cancellable) {
    g_autoptr(GError) error = nullptr;
    // No session bus means no credential store on this system.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
    if (bus == nullptr) {
      return std::unexpected(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                                 ? SecretStoreErrorKind::Unavailable
                                 : SecretStoreErrorKind::Unsupported);
    }
    // The bus going away must fail a credential call, not end the application.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
    g_object_unref(bus);
    if (service == nullptr) return std::unexpected(kind_of(error));
    return Session(service, cancellable);
  }

  // Leaves the source empty, so the service reference is dropped once only.
  Session(Session&& other) noexcept : service_(std::exchange(other.service_, nullptr)), cancellable_(other.cancellable_) {}
  Session& operator=(Session&&) = delete;
  ~Session() {
    if (service_ != nullptr) g_object_unref(service_);
  }

  // Unlocks the collection new items go to when it is locked. A locked collection may hide
  // its items, so nothing can be said about what is stored until it is open.
  SecretStoreResult<void> unlock_default_collection() {
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
        service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable_, &error);
    if (error != nullptr) return std::unexpected(kind_of(error));
    // Having no default collection is no failure: there is nothing in it to unlock.
    if (collection == nullptr || !secret_collection_get_locked(collection)) return {};
    // A list of one node on the stack; it borrows the collection and must not be passed to
    // g_list_free.
    GList objects{collection, nullptr, nullptr};
    return unlock(&objects);
  }

  // Every item of ours in any collection, locked ones unlocked.
  SecretStoreResult<GList*> find_items() {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GHashTable) attributes = credential_attributes();
    // Without SECRET_SEARCH_ALL the search would return one match at most, while get compares all
    // copies and remove deletes them all. On success the caller owns the list and its item
    // references.
    GList* items =
        secret_service_search_sync(service_, credential_schema(), attributes, SECRET_SEARCH_ALL, cancellable_, &error);
    if (error != nullptr) {
      g_list_free_full(items, g_object_unref);
      return std::unexpected(kind_of(error));
    }
    GList* locked = nullptr;
    for (GList* item = items; item != nullptr; item = item->next) {
      if (secret_item_get_locked(SECRET_ITEM(item->data))) locked = g_list_prepend(locked, item->data);
    }
    auto unlocked = locked == nullptr ? SecretStoreResult<void>() : unlock(locked);
    // Frees the links alone, since the items in it are borrowed from the full list.
    g_list_free(locked);
    if (!unlocked) {
      g_list_free_full(items, g_object_unref);
      return std::unexpected(unlocked.error());
    }
    return items;
  }

  // Replaces an item with the same attributes in the default collection instead of adding a
  // second. The explicit length lets the bytes contain nulls.
  SecretStoreResult<void> store(std::string_view bytes) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GHashTable) attributes = credential_attributes();
    g_autoptr(SecretValue) value =
        secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    if (!secret_service_store_sync(service_, credential_schema(), attributes, SECRET_COLLECTION_DEFAULT, kItemLabel,
                                   value, cancellable_, &error)) {
      return std::unexpected(kind_of(error));
    }
    return {};
  }

 private:
  Session(SecretService* service, GCancellable* cancellable) : service_(service), cancellable_(cancellable) {}

  // Asks the service to unlock the objects, which may show the user a prompt. A dismissed
  // or unanswered prompt leaves them locked: access denied.
  SecretStoreResult<void> unlock(GList* objects) {
    g_autoptr(GError) error = nullptr;
    GList* unlocked = nullptr;
    secret_service_unlock_sync(service_, objects, cancellable_, &unlocked, &error);
    std::vector<std::string> opened;
    for (GList* object = unlocked; object != nullptr; object = object->next) opened.push_back(object_path(object->data));
    g_list_free_full(unlocked, g_object_unref);
    if (error != nullptr) {
      // A cancelled call here means that the prompt was not answered in time, which counts as a
      // refusal.
      return std::unexpected(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ? SecretStoreErrorKind::AccessDenied
                                                                                      : kind_of(error));
    }
    // Success needs every requested object, not just some: if two of three items were opened, the
    // answer is still AccessDenied.
    for (GList* object = objects; object != nullptr; object = object->next) {
      if (std::find(opened.begin(), opened.end(), object_path(object->data)) == opened.end()) {
        return std::unexpected(SecretStoreErrorKind::AccessDenied);
      }
    }
    return {};
  }

  SecretService* service_;
  GCancellable* cancellable_;
};

}  // namespace

// An empty optional means that nothing is stored, which callers can tell from an error. Several
// copies are accepted as long as their bytes are equal.
SecretStoreResult<std::optional<SecretBuffer>> SystemSecretStore::get() {
  Deadline deadline(time_limit_);
  auto session = TRY(Session::open(deadline.cancellable()));
  TRY(session.unlock_default_collection());
  auto found = TRY(session.find_items());
  // Takes over the list, so each return below releases it and its items.
  g_autolist(SecretItem) items = found;
  if (items == nullptr) return std::optional<SecretBuffer>();

  g_autoptr(GError) error = nullptr;
  // The search did not ask for the secrets, so they are loaded here for the whole list in one
  // call.
  if (!secret_item_load_secrets_sync(items, deadline.cancellable(), &error)) {
    return std::unexpected(kind_of(error));
  }
  std::optional<SecretBuffer> bytes;
  for (GList* item = items; item != nullptr; item = item->next) {
    g_autoptr(SecretValue) value = secret_item_get_secret(SECRET_ITEM(item->data));
    // The service hands out no secret of an item that is still locked.
    if (value == nullptr) return std::unexpected(SecretStoreErrorKind::AccessDenied);
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    SecretBuffer read(std::string_view(data, length));
    // Copies of ours in several collections must agree, or there is no one credential.
    if (bytes && !(*bytes == read)) return std::unexpected(SecretStoreErrorKind::Unavailable);
    bytes = std::move(read);
  }
  return bytes;
}

// Unlocking first makes a refused prompt come back as AccessDenied before any write is tried.
SecretStoreResult<void> SystemSecretStore::set(std::string_view bytes) {
  Deadline deadline(time_limit_);
  auto session = TRY(Session::open(deadline.cancellable()));
  TRY(session.unlock_default_collection());
  return session.store(bytes);
}

// Deletes the matches in all collections, and succeeds when there are none. It stops at the first
// failure, so earlier items may already be gone; calling it again carries on with those that
// remain.
SecretStoreResult<void> SystemSecretStore::remove() {
  Deadline deadline(time_limit_);
  auto session = TRY(Session::open(deadline.cancellable()));
  TRY(session.unlock_default_collection());
  auto found = TRY(session.find_items());
  g_autolist(SecretItem) items = found;
  for (GList* item = items; item != nullptr; item = item->next) {
    g_autoptr(GError) error = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(item->data), deadline.cancellable(), &error)) {
      return std::unexpected(kind_of(error));
    }
  }
  return {};
}

}  // namespace kestrova::platform
