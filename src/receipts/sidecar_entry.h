#pragma once
// ReceiptSidecarEntry: one sidecar path with its text exactly as stored, the form in which
// scans and listings deliver sidecars.

#include <expected>
#include <string>

#include "core/json.h"
#include "core/record_reader.h"

namespace kestrova::receipts {

struct ReceiptSidecarEntry {
  std::string path;
  std::string content;  // never parsed here

  bool operator==(const ReceiptSidecarEntry&) const = default;

  // {"path": ..., "content": ...} in that order; the content is escaped, not parsed.
  Json to_json() const;
};

// Reads an entry from an object with exactly the keys path and content, or from an array of
// exactly two texts. Every failure is a Data failure.
std::expected<ReceiptSidecarEntry, RecordReadError> read_receipt_sidecar_entry(const Json& value);

}  // namespace kestrova::receipts
