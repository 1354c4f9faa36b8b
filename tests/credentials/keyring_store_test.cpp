// The credential store on a real Secret Service: a private session bus with gnome-keyring.
#include <gtest/gtest.h>

#include "credentials/private_keyring.h"
#include "platform/system_secret_store.h"
#include "support/test_app.h"
#include "upload/credential_errors.h"
#include "upload/credential_manager.h"

namespace kestrova::upload {
namespace {

using testing::PrivateKeyring;
using testing::TestProfile;

constexpr std::string_view kKey = "sk-AbCdEfGhIjKlMnOpQrStU9";
const CommandError kAccessDenied(codes::kCredentialAccessDenied, messages::kStoreAccessDenied);

class KeyringStoreTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the keyring needs the profile's
  // folders in the environment, and the manager's store needs the keyring's bus address.
  TestProfile profile;
  PrivateKeyring keyring;
  CredentialManager manager{std::make_shared<platform::SystemSecretStore>()};

  // The guard in held lives until the return, so the record is written under the manager's lock. A
  // failed lock comes back as the same Status as a failed write.
  Status store(std::string_view key) {
    auto held = manager.lock();
    if (!held) return std::unexpected(held.error());
    return manager.store_secret_record(*held, key);
  }
  Status erase() {
    auto held = manager.lock();
    if (!held) return std::unexpected(held.error());
    return manager.erase_secret_record(*held);
  }
};

TEST_F(KeyringStoreTest, StoreHasRequireEraseRoundTrip) {
  EXPECT_EQ(manager.has_upload_credential(), false);
  ASSERT_TRUE(store(kKey));
  // secret-tool reads the item back here, independent of the manager, so a fault shared by its
  // writer and reader cannot hide.
  EXPECT_EQ(keyring.lookup(), R"({"version":1,"destination":"","secret":")" + std::string(kKey) + "\"}");
  EXPECT_EQ(manager.has_upload_credential(), true);
  auto key = manager.require_upload_credential();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->view(), kKey);

  // A second store replaces the one item.
  ASSERT_TRUE(store("sk-0000000000000000000000"));
  // The temporary result lives to the end of the full expression, so the view stays valid during
  // the comparison.
  EXPECT_EQ(manager.require_upload_credential()->view(), "sk-0000000000000000000000");

  ASSERT_TRUE(erase());
  EXPECT_EQ(keyring.lookup(), std::nullopt);
  EXPECT_EQ(manager.has_upload_credential(), false);
  EXPECT_EQ(manager.require_upload_credential().error().code, codes::kCredentialNotConfigured);
  // Erasing with nothing stored succeeds too, so callers need not ask first.
  EXPECT_TRUE(erase());
}

// The second text is a well-formed record that read_secret_record accepts; version 2 alone makes
// has_upload_credential refuse it.
TEST_F(KeyringStoreTest, DamagedRecordFailsVerificationInsteadOfAnsweringFalse) {
  for (const std::string& damaged : {std::string("not json at all"),
                                     R"({"version":2,"destination":"","secret":")" + std::string(kKey) + "\"}"}) {
    keyring.store_raw(damaged);
    EXPECT_EQ(manager.has_upload_credential().error().code, codes::kCredentialVerificationFailed) << damaged;
    EXPECT_EQ(keyring.lookup(), damaged);  // never repaired or deleted on reading
  }
  // Only a new store or an erase clears it.
  ASSERT_TRUE(store(kKey));
  EXPECT_EQ(manager.has_upload_credential(), true);
}

// The record is still there behind the lock. Answering false would make a caller believe that no
// key is set.
TEST_F(KeyringStoreTest, LockedKeyringIsAccessDeniedNeverNothingStored) {
  ASSERT_TRUE(store(kKey));
  keyring.lock();
  EXPECT_EQ(manager.has_upload_credential().error(), kAccessDenied);
  EXPECT_EQ(manager.require_upload_credential().error(), kAccessDenied);
  EXPECT_EQ(store("sk-0000000000000000000000").error(), kAccessDenied);
  EXPECT_EQ(erase().error(), kAccessDenied);
}

TEST_F(KeyringStoreTest, LockedKeyringWithNothingStoredIsAccessDeniedToo) {
  keyring.lock();
  EXPECT_EQ(manager.has_upload_credential().error(), kAccessDenied);
}

// A plain TEST, because the fixture would start a keyring and point the process at a working bus.
TEST(SecretStoreWithoutService, NoSessionBusIsUnsupported) {
  TestProfile profile;
  testing::use_unreachable_session_bus();
  CredentialManager manager{std::make_shared<platform::SystemSecretStore>()};
  const CommandError unsupported(codes::kCredentialUnavailable, messages::kStoreUnsupported);
  EXPECT_EQ(manager.has_upload_credential().error(), unsupported);
  auto held = manager.lock();
  EXPECT_EQ(manager.store_secret_record(*held, kKey).error(), unsupported);
}

// The app starts in the body, after the fixture has set the bus address. Nothing is stored, so the
// command succeeds with false.
TEST_F(KeyringStoreTest, HasUploadCredentialCommandAnswersThroughTheCommandPath) {
  testing::TestApp app;
  auto answer = app.call("has_upload_credential", {{"diagnosticOperationId", "op-1"}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, false);
}

}  // namespace
}  // namespace kestrova::upload
