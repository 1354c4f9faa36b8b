#pragma once
// Sidecar names in a receipt folder, and the compact JSON of the entries that scans and the
// listing deliver, written within a byte budget without ever growing a buffer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "receipts/sidecar_entry.h"

namespace kestrova::receipts {

enum class SidecarNameKind {
  NotUnicode,            // not valid UTF-8, whatever its suffix
  Other,                 // not a sidecar name
  Sidecar,               // ends in ".jpg.json" or ".png.json", byte for byte
  SidecarWithBackslash,  // a sidecar name holding a backslash
};

SidecarNameKind classify_sidecar_name(std::string_view name);

// The name when it is a sidecar name, none when it is not; a name that is not Unicode or a
// sidecar name with a backslash fails the scan.
Result<std::optional<std::string_view>> sidecar_file_name(std::string_view name);

// Exact length of the entry's compact JSON; none as soon as it would pass the budget, or when
// its path or content is not well-formed UTF-8.
std::optional<std::uint64_t> scan_entry_json_length(const ReceiptSidecarEntry& entry, std::uint64_t budget);
std::optional<std::uint64_t> scan_entry_json_length(std::string_view path, std::string_view content,
                                                    std::uint64_t budget);

// {"path":...,"content":...} as compact JSON, byte for byte what a JSON dump of the entry
// gives, and so text an answer may carry as it is: counted once, then written into a buffer
// reserved at exactly that size. Passing the budget (the folder's entry budget) is
// RECEIPT_LIMIT_REACHED; text that is not well-formed UTF-8, a failed allocation or a length
// that differs from the count is *incomplete*.
Result<std::string> serialize_scan_entry(const ReceiptSidecarEntry& entry, std::uint64_t budget);

}  // namespace kestrova::receipts
