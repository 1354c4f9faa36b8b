/*
 * Turns a sidecar entry into JSON and back; reading hands read_entry to read_tree, and the content
 * passes through as text in both directions.
 */
#include "receipts/sidecar_entry.h"

#include <array>

namespace kestrova::receipts {
namespace {

using namespace std::string_view_literals;

// The order matters: read_entry binds the first text to path and the second to content.
constexpr std::array kEntryKeys = {"path"sv, "content"sv};

ReceiptSidecarEntry read_entry(RecordReader& reader, const Json& value, const Where& where) {
  auto [path, content] =
      read_pair_record(reader, value, where, "ReceiptSidecarEntry", kEntryKeys, read_text, read_text);
  return ReceiptSidecarEntry{std::move(path), std::move(content)};
}

}  // namespace

Json ReceiptSidecarEntry::to_json() const {
  Json out = Json::object();
  out["path"] = path;
  out["content"] = content;
  return out;
}

std::expected<ReceiptSidecarEntry, RecordReadError> read_receipt_sidecar_entry(const Json& value) {
  return read_tree(value, read_entry);
}

}  // namespace kestrova::receipts
