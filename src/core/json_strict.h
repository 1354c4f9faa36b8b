#pragma once
// A strict JSON reader for files and records from outside the process: refuses a
// byte-order mark and repeated keys, and caps nesting before the tree grows past it.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kestrova {

enum class JsonFailure {
  Syntax,         // not a JSON text (including invalid UTF-8 and trailing bytes)
  ByteOrderMark,  // the text starts with EF BB BF
  DuplicateKey,   // an object names one key twice
  TooDeep,        // more nested arrays/objects than allowed
};

struct JsonParseError {
  JsonFailure kind;
  std::string detail;
};

struct StrictJsonOptions {
  // Largest number of nested arrays/objects accepted; opening one more fails.
  std::size_t max_depth = 128;
  bool refuse_duplicate_keys = true;
  bool refuse_byte_order_mark = true;
};

std::expected<Json, JsonParseError> parse_json_strict(std::string_view text,
                                                      const StrictJsonOptions& options = {});

}  // namespace kestrova
