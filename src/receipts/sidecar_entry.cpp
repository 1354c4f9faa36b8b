#include "receipts/sidecar_entry.h"

#include <array>

namespace kestrova::receipts {
namespace {

using namespace std::string_view_literals;

constexpr std::array kEntryKeys = {"path"sv, "content"sv};

ReceiptSidecarEntry read_entry(RecordReader& reader, const Json& value, const Where& where) {
  ReceiptSidecarEntry entry;
  if (value.is_array()) {
    if (value.size() != 2) {
      reader.fail(where, "expected a ReceiptSidecarEntry array of two texts, found " +
                             std::to_string(value.size()) + " elements");
      return entry;
    }
    entry.path = read_text(reader, value[0], Where{&where, {}, 0});
    entry.content = read_text(reader, value[1], Where{&where, {}, 1});
    return entry;
  }
  ObjectFields fields(reader, value, where, "ReceiptSidecarEntry", kEntryKeys);
  entry.path = fields.required("path", read_text);
  entry.content = fields.required("content", read_text);
  return entry;
}

}  // namespace

Json ReceiptSidecarEntry::to_json() const {
  Json out = Json::object();
  out["path"] = path;
  out["content"] = content;
  return out;
}

std::expected<ReceiptSidecarEntry, RecordReadError> read_receipt_sidecar_entry(const Json& value) {
  RecordReader reader;
  ReceiptSidecarEntry entry = read_entry(reader, value, Where{});
  if (reader.failed()) return std::unexpected(reader.take_error());
  return entry;
}

}  // namespace kestrova::receipts
