#pragma once
// The snapshot file name binds a processing image to one receipt version:
// "snapshot-" receiptId "-" contentRevision "-" 32 lower-case hex digits ".jpg" | ".png".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "receipts/work_token.h"

namespace kestrova::snapshots {

inline constexpr std::string_view kSnapshotPrefix = "snapshot-";
inline constexpr std::size_t kSnapshotHexDigits = 32;

struct SnapshotNameParts {
  std::string receiptId;
  std::uint64_t contentRevision = 0;
  bool operator==(const SnapshotNameParts&) const = default;
};

// The (receiptId, contentRevision) of a well-formed name; none for any deviation.
std::optional<SnapshotNameParts> parse_snapshot_name(std::string_view name);

// The name of a snapshot of `token`. `hex` must be 32 lower-case hex digits and `extension`
// ".jpg" or ".png"; the result parses back to the token when the token names a receipt version.
std::string format_snapshot_name(const receipts::WorkToken& token, std::string_view hex, std::string_view extension);

// A snapshot is filled under its partial name and renamed to its own name only when whole,
// so no snapshot name ever shows a torn copy: ".partial-" + the snapshot name.
inline constexpr std::string_view kPartialPrefix = ".partial-";
std::string partial_snapshot_name(std::string_view name);
// The name is the partial name of a well-formed snapshot name.
bool is_partial_snapshot_name(std::string_view name);

// ".jpg" or ".png", exact bytes.
bool has_snapshot_extension(std::string_view name);

// True for [0-9A-Fa-f] (upper case allowed) or [0-9a-f] only.
bool is_hex_text(std::string_view text, bool allow_upper);

}  // namespace kestrova::snapshots
