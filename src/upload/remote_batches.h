#pragma once
// The remote batch service's queries (account profile, batches, document numbers of a batch,
// realtime recognition options) and the test of a base URL. The queries share one GET with
// the API key; each reads the reply into its own record. Nothing is retried or stored.

#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "core/json.h"
#include "upload/secret_buffer.h"
#include "upload/upload_client.h"

namespace kestrova::upload {

// GET with the key (taken over and wiped): the body of a 2xx reply, at most 1 MiB.
Result<std::string> read_remote_batch_response(const UploadClient& client, const std::string& url, const SecretBuffer& key);

// REMOTE_BATCH_UNAUTHORIZED becomes ME_UNAUTHORIZED; every other code ME_UNAVAILABLE.
CommandError map_me_error(const CommandError& error);

// The readers of the replies, each giving the result the front end receives.
Result<Json> read_me_profile(std::string_view body);
Result<Json> read_remote_batches(std::string_view body);
Result<Json> read_batch_documents(std::string_view body);
Result<Json> read_recognition_options(std::string_view body);

// The query commands after the key has been read (the caller holds it no longer).
Result<Json> fetch_me(const UploadClient& client, std::string_view base_url, SecretBuffer key);
Result<Json> list_remote_batches(const UploadClient& client, std::string_view base_url,
                                 const std::optional<std::string>& created_after, SecretBuffer key);
Result<Json> list_remote_batch_documents(const UploadClient& client, std::string_view base_url,
                                         std::string_view batch_no, SecretBuffer key);
// The URL is checked by the caller before the key is read.
Result<Json> get_recognition_options(const UploadClient& client, const std::string& url, SecretBuffer key);

// HEAD to the base URL, no key: {reachable, reason} or {reachable, httpStatus}; the only
// error is a base URL the rule refuses.
Result<Json> test_upload_base_url(const UploadClient& client, std::string_view base_url);

}  // namespace kestrova::upload
