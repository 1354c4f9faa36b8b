#pragma once
// Strict reading of JSON trees into records. An unknown key, a missing required key, a null
// where none is allowed or a value of the wrong kind fails the whole read; no partial record
// is ever handed out. The reader keeps the first failure with the place where it happened,
// and every read after it returns a default that the caller discards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/json_strict.h"

namespace kestrova {

enum class ReadFailure {
  Syntax,  // not one well-formed JSON text: ends early, trailing bytes, byte-order mark, bad UTF-8
  Data,    // well-formed JSON that does not fit the records
};

struct RecordReadError {
  ReadFailure kind;
  std::string detail;
};

// Where a value sits in the document. Built on the stack as the reader descends and
// rendered ("$.retiredUploads[2].upload") only when a read fails.
struct Where {
  const Where* parent = nullptr;
  std::string_view key;
  std::optional<std::size_t> index;

  std::string render() const;
};

class RecordReader {
 public:
  bool failed() const noexcept { return error_.has_value(); }
  // Keeps the first failure only.
  void fail(const Where& where, std::string_view what);
  RecordReadError take_error() { return std::move(*error_); }

 private:
  std::optional<RecordReadError> error_;
};

// Readers of single values. Each reports a value of another kind and returns a default.
std::string read_text(RecordReader& reader, const Json& value, const Where& where);
double read_number(RecordReader& reader, const Json& value, const Where& where);
std::uint64_t read_count(RecordReader& reader, const Json& value, const Where& where);
bool read_flag(RecordReader& reader, const Json& value, const Where& where);

template <class Read>
using ReadResult = std::invoke_result_t<Read, RecordReader&, const Json&, const Where&>;

template <class Read>
std::vector<ReadResult<Read>> read_list(RecordReader& reader, const Json& value, const Where& where,
                                        Read read_element) {
  std::vector<ReadResult<Read>> elements;
  if (!value.is_array()) {
    reader.fail(where, "expected a list");
    return elements;
  }
  elements.reserve(value.size());
  for (std::size_t i = 0; i < value.size() && !reader.failed(); ++i) {
    Where element{&where, {}, i};
    elements.push_back(read_element(reader, value[i], element));
  }
  return elements;
}

// The members of one record, read against the record's table of keys (in table order, which
// failure texts repeat). Construction refuses a value that is not an object and any key
// outside the table.
class ObjectFields {
 public:
  ObjectFields(RecordReader& reader, const Json& value, const Where& where, std::string_view record,
               std::span<const std::string_view> keys);

  // Present and not null.
  template <class Read>
  ReadResult<Read> required(std::string_view key, Read read) {
    return member(key, /*required=*/true, /*null_reads_as_none=*/false, read).value_or(ReadResult<Read>{});
  }
  // Present; null reads as none.
  template <class Read>
  std::optional<ReadResult<Read>> required_or_null(std::string_view key, Read read) {
    return member(key, true, true, read);
  }
  // May be absent (none); never null.
  template <class Read>
  std::optional<ReadResult<Read>> optional(std::string_view key, Read read) {
    return member(key, false, false, read);
  }
  // Absent and null both read as none.
  template <class Read>
  std::optional<ReadResult<Read>> optional_or_null(std::string_view key, Read read) {
    return member(key, false, true, read);
  }

 private:
  template <class Read>
  std::optional<ReadResult<Read>> member(std::string_view key, bool required, bool null_reads_as_none,
                                         Read read) {
    if (object_ == nullptr || reader_.failed()) return std::nullopt;
    auto found = object_->find(key);
    if (found == object_->end()) {
      if (required) missing(key);
      return std::nullopt;
    }
    Where place{&where_, key, std::nullopt};
    if (found->is_null()) {
      if (!null_reads_as_none) reader_.fail(place, "null is not allowed here");
      return std::nullopt;
    }
    return read(reader_, *found, place);
  }

  void missing(std::string_view key);

  RecordReader& reader_;
  const Json* object_ = nullptr;  // null once the value proved not to be an object
  const Where& where_;
};

// A record of two members, written either as an object with exactly `keys` or as the array
// [first, second]. Returns the two values in that order.
template <class ReadFirst, class ReadSecond>
std::pair<ReadResult<ReadFirst>, ReadResult<ReadSecond>> read_pair_record(
    RecordReader& reader, const Json& value, const Where& where, std::string_view record,
    const std::array<std::string_view, 2>& keys, ReadFirst read_first, ReadSecond read_second) {
  if (value.is_array()) {
    if (value.size() != 2) {
      reader.fail(where, "expected a " + std::string(record) + " array of two elements, found " +
                             std::to_string(value.size()));
      return {};
    }
    // Braced initialisation reads the elements in order, so the first failure is the first element's.
    return {read_first(reader, value[0], Where{&where, {}, 0}), read_second(reader, value[1], Where{&where, {}, 1})};
  }
  ObjectFields fields(reader, value, where, record, keys);
  auto first = fields.required(keys[0], read_first);
  auto second = fields.required(keys[1], read_second);
  return {std::move(first), std::move(second)};
}

// Maps a JSON tree already in memory with `read_root`; no partial record on failure.
template <class Read>
std::expected<ReadResult<Read>, RecordReadError> read_tree(const Json& tree, Read read_root) {
  RecordReader reader;
  Where root;
  auto record = read_root(reader, tree, root);
  if (reader.failed()) return std::unexpected(reader.take_error());
  return record;
}

// Reads a whole JSON text with parse_json_strict (repeated keys and a byte-order mark refused)
// and maps its root with `read_root`. A text that breaks only a rule of the strict reader
// (repeated key, nesting cap) is still well-formed JSON and fails as data.
template <class Read>
std::expected<ReadResult<Read>, RecordReadError> read_document(std::string_view text, Read read_root) {
  auto tree = parse_json_strict(text);
  if (!tree) {
    const JsonParseError& parse = tree.error();
    bool data = (parse.kind == JsonFailure::DuplicateKey || parse.kind == JsonFailure::TooDeep) &&
                is_well_formed_json(text);
    return std::unexpected(RecordReadError{data ? ReadFailure::Data : ReadFailure::Syntax, parse.detail});
  }
  return read_tree(*tree, read_root);
}

}  // namespace kestrova
