/*
 * Makes random scan tokens and splits a scan's stored entries into pages before any page is read.
 * plan_scan_pages starts at entry 0, asks next_page_end how far each page reaches and gives it a
 * fresh token as its cursor; find_page_by_cursor later leads from that token back to the page.
 * Each page starts where the one before it ended, so no entry is skipped or repeated.
 */
#include "receipts/metadata_scan_pages.h"

#include <array>
#include <exception>
#include <unordered_set>

#include "core/text.h"

namespace kestrova::receipts {
namespace {

constexpr std::size_t kTokenBytes = 16;
constexpr std::uint64_t kPageEnvelopeBytes = 512;

bool add_checked(std::uint64_t& total, std::uint64_t amount) {
  if (amount > UINT64_MAX - total) return false;
  total += amount;
  return true;
}

}  // namespace

Result<std::string> new_scan_token() {
  std::array<std::uint8_t, kTokenBytes> random{};
  try {
    fill_random(random);
  } catch (const std::exception&) {
    return scan_incomplete();
  }
  return hex_string(random);
}

bool parse_scan_token(std::string_view text) {
  if (text.size() != kTokenBytes * 2) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::size_t> next_page_end(const ScanLimits& limits, std::span<const StoredScanEntry> entries,
                                  std::size_t start) {
  if (start >= entries.size()) return start;
  std::uint64_t content = 0;
  std::uint64_t estimate = kPageEnvelopeBytes;
  std::size_t end = start;
  while (end < entries.size() && end - start < limits.pageEntries) {
    const StoredScanEntry& entry = entries[end];
    if (!add_checked(content, entry.contentBytes)) return scan_incomplete();
    // The extra byte allows for a comma: three entries of 1,000 bytes are estimated at 512 + 3 *
    // 1,001 = 3,515.
    if (!add_checked(estimate, entry.json.size()) || !add_checked(estimate, 1)) return scan_incomplete();
    if (content > limits.pageContentBytes || estimate > limits.pageJsonBytes) break;
    ++end;
  }
  // An entry too large for a page of its own must fail here; an empty page would make
  // plan_scan_pages ask for the same start forever.
  if (end == start) return scan_incomplete();
  return end;
}

Result<std::vector<ScanPageRange>> plan_scan_pages(const ScanLimits& limits,
                                                   std::span<const StoredScanEntry> entries) {
  std::vector<ScanPageRange> pages;
  std::unordered_set<std::string> cursors;
  std::size_t start = 0;
  while (true) {
    auto end = TRY(next_page_end(limits, entries, start));
    auto cursor = TRY(new_scan_token());
    if (!cursors.insert(cursor).second) return scan_incomplete();
    pages.push_back(ScanPageRange{std::move(cursor), start, end});
    if (end == entries.size()) return pages;
    start = end;
  }
}

std::optional<std::size_t> find_page_by_cursor(std::span<const ScanPageRange> pages, std::string_view cursor) {
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].cursor == cursor) return i;
  }
  return std::nullopt;
}

}  // namespace kestrova::receipts
