/*
 * Gives each store failure its code and text; Unsupported and Unavailable share a code, so only
 * the text tells them apart.
 */
#include "upload/credential_errors.h"

namespace kestrova::upload {

CommandError store_error(SecretStoreErrorKind kind) {
  switch (kind) {
    case SecretStoreErrorKind::Unsupported:
      return {codes::kCredentialUnavailable, messages::kStoreUnsupported};
    case SecretStoreErrorKind::AccessDenied:
      return {codes::kCredentialAccessDenied, messages::kStoreAccessDenied};
    case SecretStoreErrorKind::Unavailable:
      // Leaves the switch for the final return, which also covers values outside the enum.
      break;
  }
  return {codes::kCredentialUnavailable, messages::kStoreUnavailable};
}

}  // namespace kestrova::upload
