/*
 * Parses and builds the file names that tie a stored image to a receipt id and content revision.
 * Parsing strips the prefix and extension, then cuts fields off from the right and checks each
 * one, so a single bad field refuses the whole name. Formatting joins the same fields without
 * checking them, and the partial form only adds its own prefix in front.
 */
#include "snapshots/snapshot_name.h"

#include "receipts/sidecar_format.h"

namespace kestrova::snapshots {
namespace {

// Digits only, no leading zero, 1..2^53-1, no overflow on the way.
std::optional<std::uint64_t> parse_revision(std::string_view text) {
  if (text.empty() || text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests the next step before taking it, so the limit holds without wrapping. At
    // 900719925474099 a digit 1 still gives 2^53-1, while for a digit 2 the quotient is
    // 900719925474098 and the text is refused.
    if (value > (receipts::kMaxSafeInteger - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

bool has_snapshot_extension(std::string_view name) { return name.ends_with(".jpg") || name.ends_with(".png"); }

// Empty text passes, so a caller that needs digits must check the length too.
bool is_hex_text(std::string_view text, bool allow_upper) {
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    bool lower = c >= 'a' && c <= 'f';
    bool upper = allow_upper && c >= 'A' && c <= 'F';
    if (!digit && !lower && !upper) return false;
  }
  return true;
}

std::optional<SnapshotNameParts> parse_snapshot_name(std::string_view name) {
  constexpr std::size_t kExtension = 4;
  if (name.size() <= kSnapshotPrefix.size() + kExtension || !name.starts_with(kSnapshotPrefix) ||
      !has_snapshot_extension(name)) {
    return std::nullopt;
  }
  std::string_view middle = name.substr(kSnapshotPrefix.size(), name.size() - kSnapshotPrefix.size() - kExtension);
  // Cutting from the right keeps hyphens inside the receipt id: a middle whose head is "a-b-7"
  // splits into "a-b" and 7.
  std::size_t last = middle.rfind('-');
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view hex = middle.substr(last + 1);
  if (hex.size() != kSnapshotHexDigits || !is_hex_text(hex, false)) return std::nullopt;

  std::string_view head = middle.substr(0, last);
  std::size_t previous = head.rfind('-');
  if (previous == std::string_view::npos) return std::nullopt;
  std::string_view receipt_id = head.substr(0, previous);
  if (!receipts::is_receipt_identifier(receipt_id)) return std::nullopt;
  auto revision = parse_revision(head.substr(previous + 1));
  if (!revision) return std::nullopt;
  return SnapshotNameParts{std::string(receipt_id), *revision};
}

std::string format_snapshot_name(const receipts::WorkToken& token, std::string_view hex, std::string_view extension) {
  std::string name(kSnapshotPrefix);
  name += token.receiptId;
  name += '-';
  name += std::to_string(token.contentRevision);
  name += '-';
  name += hex;
  name += extension;
  return name;
}

std::string partial_snapshot_name(std::string_view name) { return std::string(kPartialPrefix) + std::string(name); }

bool is_partial_snapshot_name(std::string_view name) {
  return name.starts_with(kPartialPrefix) && parse_snapshot_name(name.substr(kPartialPrefix.size())).has_value();
}

}  // namespace kestrova::snapshots
