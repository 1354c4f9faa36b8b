// The credential manager's rules over a store that answers what the test tells it to.
#include <gtest/gtest.h>

#include <stdexcept>

#include "upload/credential_errors.h"
#include "upload/credential_manager.h"

namespace kestrova::upload {
namespace {

// Passes the manager's key format check, which the tests that store it rely on.
constexpr std::string_view kKey = "sk-AbCdEfGhIjKlMnOpQrStU9";

// Stands in for the system's secret storage. A set failure is returned before any change, and the
// two keep flags make a call report success while leaving the stored text alone, which the manager
// can notice only by reading again.
struct ScriptedStore : SecretStore {
  std::optional<std::string> stored;
  std::optional<SecretStoreErrorKind> failure;  // every call fails with it
  bool set_keeps_old = false;                   // set answers done but changes nothing
  bool remove_keeps = false;                    // remove answers done but changes nothing
  // Raised first in each method, so failed calls count too and 0 means that the store was never
  // reached.
  int calls = 0;

  SecretStoreResult<std::optional<SecretBuffer>> get() override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    // Nothing stored is a success with an empty optional, distinct from a store error.
    if (!stored) return std::optional<SecretBuffer>();
    return std::optional<SecretBuffer>(SecretBuffer(*stored));
  }
  SecretStoreResult<void> set(std::string_view bytes) override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    if (!set_keeps_old) stored = std::string(bytes);
    return {};
  }
  SecretStoreResult<void> remove() override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    if (!remove_keeps) stored.reset();
    return {};
  }
};

// Builds the text the manager is expected to store, using the same writer.
std::string record_of(std::string_view key) { return std::string(write_secret_record(key).view()); }

const CommandError kVerification(codes::kCredentialVerificationFailed, messages::kVerificationFailed);

class CredentialManagerTest : public ::testing::Test {
 protected:
  // Declared before manager, which is initialised from it; sharing the pointer lets a test change
  // the store behind the manager's back.
  std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
  CredentialManager manager{store};
};

TEST_F(CredentialManagerTest, StoresReadsAndErasesTheRecord) {
  // Compared with false on purpose: the result converts to true whenever it holds a value, so
  // EXPECT_FALSE would test for an error instead of for "no credential".
  EXPECT_EQ(manager.has_upload_credential(), false);
  {
    // Storing and erasing take the held lock as an argument. The block ends it before
    // has_upload_credential, which depends on the same lock.
    auto held = manager.lock();
    ASSERT_TRUE(held);
    ASSERT_TRUE(manager.store_secret_record(*held, kKey));
  }
  EXPECT_EQ(store->stored, record_of(kKey));
  EXPECT_EQ(manager.has_upload_credential(), true);
  auto key = manager.require_upload_credential();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->view(), kKey);
  {
    auto held = manager.lock();
    ASSERT_TRUE(manager.erase_secret_record(*held));
  }
  EXPECT_FALSE(store->stored);
  EXPECT_EQ(manager.require_upload_credential().error(),
            CommandError(codes::kCredentialNotConfigured, messages::kNotConfigured));
}

TEST_F(CredentialManagerTest, ErasingWhenNothingIsStoredSucceeds) {
  auto held = manager.lock();
  EXPECT_TRUE(manager.erase_secret_record(*held));
}

TEST_F(CredentialManagerTest, UnreadableStoredRecordsFailVerificationAndStayStored) {
  const std::string key(kKey);
  // In turn: text that is no record, an unknown version, a key that is too short and an additional
  // member. Each gives the verification error and leaves the stored text in place, so reading
  // never erases what it cannot understand.
  for (const std::string& text :
       {std::string("not a record"), R"({"version":2,"destination":"","secret":")" + key + "\"}",
        std::string(R"({"version":1,"destination":"","secret":"sk-short"})"),
        R"({"version":1,"destination":"","secret":")" + key + "\",\"x\":0}"}) {
    store->stored = text;
    EXPECT_EQ(manager.has_upload_credential().error(), kVerification) << text;
    EXPECT_EQ(manager.require_upload_credential().error(), kVerification) << text;
    EXPECT_EQ(store->stored, text);
  }
}

TEST_F(CredentialManagerTest, AnyDestinationAndMemberOrderAreAccepted) {
  // The record is parsed, not compared byte by byte, so spacing, member order and a filled
  // destination do not matter.
  store->stored = "{ \"secret\": \"" + std::string(kKey) + "\", \"destination\": \"https://x\", \"version\": 1 }";
  EXPECT_EQ(manager.has_upload_credential(), true);
}

TEST_F(CredentialManagerTest, ReadBackThatDiffersFailsVerification) {
  // A well-formed record with another key: the store reports success but keeps it, so the
  // read-back must compare the key and not merely find a valid record.
  store->stored = record_of("sk-0000000000000000000000");
  store->set_keeps_old = true;
  auto held = manager.lock();
  EXPECT_EQ(manager.store_secret_record(*held, kKey).error(), kVerification);
}

TEST_F(CredentialManagerTest, ReadBackOfNothingFailsVerification) {
  // With nothing stored beforehand, the read-back finds no record at all, and that fails in the
  // same way.
  store->set_keeps_old = true;
  auto held = manager.lock();
  EXPECT_EQ(manager.store_secret_record(*held, kKey).error(), kVerification);
}

TEST_F(CredentialManagerTest, CredentialLeftAfterEraseFailsVerification) {
  store->stored = record_of(kKey);
  // Removal reports success while the record stays, so erasing has to look again before it may
  // succeed.
  store->remove_keeps = true;
  auto held = manager.lock();
  EXPECT_EQ(manager.erase_secret_record(*held).error(), kVerification);
}

TEST_F(CredentialManagerTest, BadKeyNeverReachesTheStore) {
  auto held = manager.lock();
  EXPECT_EQ(manager.store_secret_record(*held, "sk-bad").error(),
            CommandError(codes::kInvalidArgument, messages::kCredentialFormat));
  // The format is checked before any store access, so a bad key cannot replace a good record.
  EXPECT_EQ(store->calls, 0);
}

TEST_F(CredentialManagerTest, EachStoreFailureKindHasItsError) {
  struct Case {
    SecretStoreErrorKind kind;
    CommandError error;
  };
  // Unsupported and Unavailable share a code and differ in the message, so the whole error is
  // compared.
  for (const Case& c : {Case{SecretStoreErrorKind::Unsupported, {"CREDENTIAL_UNAVAILABLE", "此系統未提供可用的安全憑證儲存"}},
                        Case{SecretStoreErrorKind::AccessDenied,
                             {"CREDENTIAL_ACCESS_DENIED", "系統拒絕安全憑證存取，請解鎖或允許存取後重試"}},
                        Case{SecretStoreErrorKind::Unavailable,
                             {"CREDENTIAL_UNAVAILABLE", "系統安全憑證儲存無法使用，請解鎖後重試"}}}) {
    store->failure = c.kind;
    EXPECT_EQ(manager.has_upload_credential().error(), c.error);
    EXPECT_EQ(manager.require_upload_credential().error(), c.error);
    // The lock is still granted while the store fails. The guard ends with the loop body, before
    // the next case calls has_upload_credential.
    auto held = manager.lock();
    EXPECT_EQ(manager.store_secret_record(*held, kKey).error(), c.error);
    EXPECT_EQ(manager.erase_secret_record(*held).error(), c.error);
    EXPECT_EQ(manager.load_secret_record(*held).error(), c.error);
  }
}

TEST_F(CredentialManagerTest, AnExceptionWhileHoldingTheLockBreaksItForGood) {
  EXPECT_THROW(
      {
        auto held = manager.lock();
        ASSERT_TRUE(held);
        throw std::runtime_error("internal fault");
      },
      std::runtime_error);
  // A broken lock gives the same error as an unavailable store, and later calls get it too,
  // although the store itself has no failure set.
  const CommandError broken("CREDENTIAL_UNAVAILABLE", "系統安全憑證儲存無法使用，請解鎖後重試");
  EXPECT_EQ(manager.lock().error(), broken);
  EXPECT_EQ(manager.has_upload_credential().error(), broken);
  EXPECT_EQ(manager.require_upload_credential().error(), broken);
}

TEST_F(CredentialManagerTest, AnErrorReturnDoesNotBreakTheLock) {
  store->failure = SecretStoreErrorKind::Unavailable;
  // Here EXPECT_FALSE does mean an error result. The failure came back as a value and not as an
  // exception, so the next call works once the store recovers.
  EXPECT_FALSE(manager.has_upload_credential());
  store->failure.reset();
  EXPECT_EQ(manager.has_upload_credential(), false);
}

}  // namespace
}  // namespace kestrova::upload
