#pragma once
// The read of one sidecar: its text exactly as stored, or none when it does not exist.
// Takes no lock and does not look at the JSON.

#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "fs/fs_core.h"

namespace kestrova::receipts {

Result<std::optional<std::string>> read_receipt_metadata(fs::FsCore& fs, std::string_view path);

}  // namespace kestrova::receipts
