/*
 * Turns JSON values into plain C++ values after checking their kind, and words the failures. The
 * functions share one RecordReader: the first mismatch is stored there and reading goes on with
 * defaults, so a result counts only once failed() has been asked. ObjectFields checks the whole
 * key set at construction, before a member is read.
 */
#include "core/record_reader.h"

#include <algorithm>

namespace kestrova {

std::string Where::render() const {
  // Collected from the innermost place outwards and printed in reverse. The root has no parent and
  // adds nothing, so element 2 under key "a" gives "$.a[2]".
  std::vector<const Where*> chain;
  for (const Where* w = this; w->parent != nullptr; w = w->parent) chain.push_back(w);
  std::string text = "$";
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->index) {
      text += "[" + std::to_string(*(*it)->index) + "]";
    } else {
      text += ".";
      text += (*it)->key;
    }
  }
  return text;
}

void RecordReader::fail(const Where& where, std::string_view what) {
  if (error_) return;
  error_ = RecordReadError{ReadFailure::Data, where.render() + ": " + std::string(what)};
}

std::string read_text(RecordReader& reader, const Json& value, const Where& where) {
  if (!value.is_string()) {
    reader.fail(where, "expected a text");
    return {};
  }
  return value.get<std::string>();
}

double read_number(RecordReader& reader, const Json& value, const Where& where) {
  if (!value.is_number()) {
    reader.fail(where, "expected a number");
    return 0;
  }
  return value.get<double>();
}

std::uint64_t read_count(RecordReader& reader, const Json& value, const Where& where) {
  auto count = unsigned_integer(value);
  if (!count) {
    reader.fail(where, "expected a count (an integer without sign, fraction or exponent)");
    return 0;
  }
  return *count;
}

bool read_flag(RecordReader& reader, const Json& value, const Where& where) {
  if (!value.is_boolean()) {
    reader.fail(where, "expected true or false");
    return false;
  }
  return value.get<bool>();
}

ObjectFields::ObjectFields(RecordReader& reader, const Json& value, const Where& where,
                           std::string_view record, std::span<const std::string_view> keys)
    : reader_(reader), where_(where) {
  // After an earlier failure object_ stays null, and member() then returns none for each key.
  if (reader_.failed()) return;
  if (!value.is_object()) {
    reader_.fail(where_, "expected a " + std::string(record) + " object");
    return;
  }
  for (const auto& [key, member] : value.items()) {
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    std::string what = "unknown key \"" + key + "\" in " + std::string(record) + "; its keys are ";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) what += ", ";
      what += keys[i];
    }
    reader_.fail(where_, what);
    return;
  }
  // Set last, so that an object with an unknown key is never read from.
  object_ = &value;
}

void ObjectFields::missing(std::string_view key) {
  reader_.fail(where_, "missing key \"" + std::string(key) + "\"");
}

}  // namespace kestrova
