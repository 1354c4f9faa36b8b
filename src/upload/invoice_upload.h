#pragma once
// The invoice photo upload: one attempt to send one photo (a processing image or a photo in an
// allowed folder) into one batch, mapping every failure onto UPLOAD_RETRYABLE (did not take
// place), UPLOAD_REJECTED (will not succeed unchanged) or UPLOAD_OUTCOME_UNKNOWN (may have
// been stored). Only one upload runs at a time: the gate is tried, never waited on.

#include <cstdint>
#include <optional>
#include <string>

#include "core/command_error.h"
#include "core/json.h"
#include "core/runtime.h"
#include "fs/fs_core.h"
#include "snapshots/photo_snapshots.h"
#include "upload/credential_manager.h"
#include "upload/https_client.h"
#include "upload/upload_client.h"

namespace kestrova::upload {

inline constexpr std::uint64_t kMaxUploadBytes = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxReplyBytes = 1024 * 1024;

struct InvoiceUploadArguments {
  std::string base_url;
  std::string batch_no;
  std::string file_path;
  std::optional<std::string> auto_recognition;
  std::optional<std::string> accepted_price_version;
};

// What the upload needs of the application.
struct UploadServices {
  fs::FsCore& fs;
  const snapshots::PhotoSnapshots& snapshots;
  CredentialManager& credentials;
  UploadClient& client;
};

// None for no realtime, else the accepted price version as given.
Result<std::optional<std::string>> check_realtime_options(const std::optional<std::string>& auto_recognition,
                                                          const std::optional<std::string>& accepted_price_version);

// Everything the sending needs; releasing it releases the lease and returns the gate permit.
struct PreparedUpload {
  std::string url;
  std::string file_name;
  std::string bytes;
  HttpHeader api_key_header;
  std::optional<snapshots::SnapshotLease> lease;
  SemaphorePermit permit;
  std::optional<std::string> realtime_price_version;
};

// Reads the whole file, at most `limit` bytes, and closes it in every outcome.
Result<std::string> read_pending_upload_photo(fs::UniqueFd file, std::uint64_t limit);

// Sends the prepared upload once and reads the reply.
Result<Json> send_invoice_upload(PreparedUpload upload, const HttpsClient& http, const UploadLimits& limits);

// The whole command: realtime check, gate, preparation, sending.
Result<Json> upload_invoice_photo(const UploadServices& services, const InvoiceUploadArguments& args);

}  // namespace kestrova::upload
