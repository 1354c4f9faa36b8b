#pragma once
// The sidecar validator: decides whether a sidecar text may take part in a commit and which
// version it carries. Reads a generic JSON tree (the later value of a repeated key counts,
// keys outside the format are ignored) and checks only the work record and the retired
// uploads. Pure: no files, no state.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/command_error.h"
#include "core/json.h"

namespace kestrova::receipts {

namespace messages {
inline constexpr std::string_view kSidecarTooLarge = "收據資料超過 1 MiB 支援上限，原始資料已保留";
inline constexpr std::string_view kSidecarCorrupt = "收據資料損壞或版本不支援，原始資料已保留";
}  // namespace messages

// The document's version: 0 without a work record, else work.metadataVersion (1..2^53-1).
// Fails with METADATA_CORRUPT: kSidecarTooLarge above kMaxSidecarBytes (checked before
// parsing), kSidecarCorrupt for everything else.
Result<std::uint64_t> validate_receipt_sidecar(std::string_view text);

// True when the object is an upload state the validator accepts (requestContext and unknown
// keys are not looked at).
bool validate_upload_state(const Json& object);

// True when the value is present and is null or a number that is +0, -0 or positive and finite.
bool is_null_or_nonnegative_number(const Json* value);

// The value of `key` when it holds an unsigned integer in 1..2^53-1.
std::optional<std::uint64_t> read_safe_positive_integer(const Json& object, std::string_view key);

}  // namespace kestrova::receipts
