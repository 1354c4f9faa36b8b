#pragma once
// Scan tokens and the page plan of a scan: consecutive runs of stored entries, each bounded
// by entry count, sidecar bytes and the estimated size of the page's JSON.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "receipts/metadata_scan_limits.h"

namespace kestrova::receipts {

// One sidecar as a page will carry it.
struct StoredScanEntry {
  std::string json;  // compact {"path","content"} text
  std::uint64_t contentBytes = 0;
};

struct ScanPageRange {
  std::string cursor;
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
};

// 32 lower-case hex digits from 16 random bytes; a failing random source is *incomplete*.
Result<std::string> new_scan_token();
// Exactly 32 bytes, each 0-9 or a-f.
bool parse_scan_token(std::string_view text);

// The end of the page that starts at `start`: the longest run of at most `pageEntries`
// entries within the content and JSON budgets. An entry that fits no page is *incomplete*.
Result<std::size_t> next_page_end(const ScanLimits& limits, std::span<const StoredScanEntry> entries,
                                  std::size_t start);

// Every page with a fresh cursor; at least one page, {cursor, 0, 0} when there are no entries.
Result<std::vector<ScanPageRange>> plan_scan_pages(const ScanLimits& limits, std::span<const StoredScanEntry> entries);

std::optional<std::size_t> find_page_by_cursor(std::span<const ScanPageRange> pages, std::string_view cursor);

}  // namespace kestrova::receipts
