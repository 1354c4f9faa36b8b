#pragma once
// A strict JSON reader for files and records from outside the process: refuses a
// byte-order mark and repeated keys, and caps nesting before the tree grows past it.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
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
  // With duplicates allowed: still refuse a repeated key for which this holds (depth 1 names
  // the members of an outermost object).
  std::function<bool(std::size_t depth, std::string_view key)> refuse_repeated_key;
  bool refuse_byte_order_mark = true;
  // Where an object that is exactly {"$bytes":"<standard base64>"} becomes a binary value,
  // decoded while the text is read so that no tree element is made per byte (the call
  // envelope's byte form). Asked with the member keys that lead from the outermost value to
  // the object (none for the outermost value itself); an object inside an array is never
  // asked. Unset: nowhere. An object that only looks alike (other keys, text that is not
  // base64), or stands where this says no, stays as it is written.
  std::function<bool(std::span<const std::string> keys)> tagged_bytes_at;
};

std::expected<Json, JsonParseError> parse_json_strict(std::string_view text,
                                                      const StrictJsonOptions& options = {});

// True when the text is exactly one JSON value with only white space around it, at any
// depth and whatever its keys. A byte-order mark makes it false. Builds no tree, so callers
// can tell a text that broke a rule of parse_json_strict from one that is not JSON at all.
bool is_well_formed_json(std::string_view text);

// The tagged byte form's key.
inline constexpr std::string_view kTaggedBytesKey = "$bytes";

}  // namespace kestrova
