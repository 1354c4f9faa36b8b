/*
 * Gives each error code one name for use across the back end. A code passes through fail() into a
 * CommandError, which copies the text, and to_json() then writes it as the "code" member. The
 * constants are inline and constexpr, so every source file that includes them shares one
 * definition and none depends on start-up order. Changing a text changes what the page receives,
 * so the page's comparisons must change with it.
 */
#pragma once
// The codes of command errors, each named once. The text is what the page receives and
// branches on, so code compares through these names, never through a repeated literal.

#include <string_view>

namespace kestrova::codes {

// The views point at string literals, which last for the whole run, so they may be kept or passed
// on freely.
inline constexpr std::string_view kUnknown = "UNKNOWN";
inline constexpr std::string_view kInvalidArgument = "INVALID_ARGUMENT";
inline constexpr std::string_view kRuntimeUnavailable = "RUNTIME_UNAVAILABLE";
inline constexpr std::string_view kResourceNotFound = "RESOURCE_NOT_FOUND";
// The text open_external_url_command answers with when the default handler does not open the
// address; an address that fails to parse keeps the parser's own error instead.
inline constexpr std::string_view kOpenUrlFailed = "OPEN_URL_FAILED";

// Storage
inline constexpr std::string_view kStorageUnavailable = "STORAGE_UNAVAILABLE";
// Has its own text beside STORAGE_UNAVAILABLE, so the page can tell a commit of uncertain outcome
// from storage that is unavailable.
inline constexpr std::string_view kStorageCommitUncertain = "STORAGE_COMMIT_UNCERTAIN";
inline constexpr std::string_view kStorageOwnerChanged = "STORAGE_OWNER_CHANGED";
inline constexpr std::string_view kStorageAborted = "STORAGE_ABORTED";
inline constexpr std::string_view kDiskFull = "DISK_FULL";
inline constexpr std::string_view kDirectoryNotAllowed = "DIRECTORY_NOT_ALLOWED";
// Differs from DIRECTORY_NOT_ALLOWED: this one speaks of the grants being unavailable, not of a
// directory being refused.
inline constexpr std::string_view kDirectoryGrantsUnavailable = "DIRECTORY_GRANTS_UNAVAILABLE";
inline constexpr std::string_view kFileNotAllowed = "FILE_NOT_ALLOWED";
// Kept apart from FILE_NOT_ALLOWED, so that a missing file is not reported as a refused one.
inline constexpr std::string_view kFileNotFound = "FILE_NOT_FOUND";
inline constexpr std::string_view kMetadataCorrupt = "METADATA_CORRUPT";
// A folder holding more sidecars than one scan or listing may answer: the user's cure is
// another folder, so it has a code of its own.
inline constexpr std::string_view kReceiptLimitReached = "RECEIPT_LIMIT_REACHED";
// Reading and writing the configuration fail under separate codes.
inline constexpr std::string_view kConfigReadFailed = "CONFIG_READ_FAILED";
inline constexpr std::string_view kConfigWriteFailed = "CONFIG_WRITE_FAILED";

// Photos and snapshots
inline constexpr std::string_view kPhotoWriteFailed = "PHOTO_WRITE_FAILED";
inline constexpr std::string_view kPhotoDeleteFailed = "PHOTO_DELETE_FAILED";
inline constexpr std::string_view kSnapshotInUse = "SNAPSHOT_IN_USE";
inline constexpr std::string_view kDirectoryCreateFailed = "DIRECTORY_CREATE_FAILED";

// Text recognition
inline constexpr std::string_view kOcrUnavailable = "OCR_UNAVAILABLE";
inline constexpr std::string_view kOcrInvalidResult = "OCR_INVALID_RESULT";
inline constexpr std::string_view kOcrTimeout = "OCR_TIMEOUT";
// Cancelling and running out of time have separate texts, so the page need not treat a cancelled
// run as a timeout.
inline constexpr std::string_view kOcrCancelled = "OCR_CANCELLED";
inline constexpr std::string_view kOcrBusy = "OCR_BUSY";

// Uploads and the remote service
inline constexpr std::string_view kUploadRejected = "UPLOAD_REJECTED";
// The three upload texts keep a refusal, an unknown outcome and a retryable failure distinct;
// merging them would leave the page unable to choose between them.
inline constexpr std::string_view kUploadOutcomeUnknown = "UPLOAD_OUTCOME_UNKNOWN";
inline constexpr std::string_view kUploadRetryable = "UPLOAD_RETRYABLE";
inline constexpr std::string_view kRemoteBatchUnavailable = "REMOTE_BATCH_UNAVAILABLE";
inline constexpr std::string_view kRemoteBatchUnauthorized = "REMOTE_BATCH_UNAUTHORIZED";
inline constexpr std::string_view kMeUnavailable = "ME_UNAVAILABLE";
inline constexpr std::string_view kMeUnauthorized = "ME_UNAUTHORIZED";

// Credentials
inline constexpr std::string_view kCredentialUnavailable = "CREDENTIAL_UNAVAILABLE";
inline constexpr std::string_view kCredentialAccessDenied = "CREDENTIAL_ACCESS_DENIED";
inline constexpr std::string_view kCredentialVerificationFailed = "CREDENTIAL_VERIFICATION_FAILED";
inline constexpr std::string_view kCredentialNotConfigured = "CREDENTIAL_NOT_CONFIGURED";
inline constexpr std::string_view kCredentialMigrationFailed = "CREDENTIAL_MIGRATION_FAILED";
// As with storage commits, an uncertain outcome is not folded into the plain failure.
inline constexpr std::string_view kCredentialMigrationUncertain = "CREDENTIAL_MIGRATION_UNCERTAIN";

// Updates
inline constexpr std::string_view kUpdateNotConfigured = "UPDATE_NOT_CONFIGURED";
inline constexpr std::string_view kUpdateBusy = "UPDATE_BUSY";
inline constexpr std::string_view kUpdateCheckFailed = "UPDATE_CHECK_FAILED";
inline constexpr std::string_view kUpdateManifestInvalid = "UPDATE_MANIFEST_INVALID";
inline constexpr std::string_view kUpdateDownloadFailed = "UPDATE_DOWNLOAD_FAILED";
inline constexpr std::string_view kUpdateSignatureInvalid = "UPDATE_SIGNATURE_INVALID";
// Separate from the update failures, so a cancelled update can be told from one that went wrong.
inline constexpr std::string_view kUpdateCancelled = "UPDATE_CANCELLED";
inline constexpr std::string_view kUpdateInstallFailed = "UPDATE_INSTALL_FAILED";

}  // namespace kestrova::codes
