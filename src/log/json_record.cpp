/*
 * Holds the non-template readers behind the record reader: each checks the JSON type before
 * converting, so a mismatch becomes an error text rather than an exception or a silent conversion.
 * List errors wrap the element's own error with its index.
 */
#include "log/json_record.h"

#include "core/json_strict.h"

namespace kestrova::log::json_record {
namespace {

bool wrong_type(const Json& value, std::string_view expected, std::string& error) {
  error = "invalid type: " + describe_json_type(value) + ", expected " + std::string(expected);
  return false;
}

}  // namespace

std::string describe_json_type(const Json& value) {
  switch (value.type()) {
    // The library calls all three kinds "number", which would make an error such as "number,
    // expected an unsigned integer" useless.
    case Json::value_t::number_unsigned:
      return "unsigned integer";
    case Json::value_t::number_integer:
      return "negative integer";
    case Json::value_t::number_float:
      return "floating-point number";
    default:
      return value.type_name();
  }
}

bool read_value(const Json& value, std::string& out, std::string& error) {
  if (!value.is_string()) return wrong_type(value, "a string", error);
  out = value.get_ref<const std::string&>();
  return true;
}

bool read_value(const Json& value, bool& out, std::string& error) {
  if (!value.is_boolean()) return wrong_type(value, "a boolean", error);
  out = value.get<bool>();
  return true;
}

bool read_value(const Json& value, std::uint64_t& out, std::string& error) {
  if (!value.is_number_unsigned()) return wrong_type(value, "an unsigned integer", error);
  out = value.get<std::uint64_t>();
  return true;
}

bool read_value(const Json& value, double& out, std::string& error) {
  // Integers pass too; beyond 2^53 the conversion to double may round them.
  if (!value.is_number()) return wrong_type(value, "a number", error);
  out = value.get<double>();
  return true;
}

bool read_value(const Json& value, std::vector<std::string>& out, std::string& error) {
  if (!value.is_array()) return wrong_type(value, "an array of strings", error);
  // Old contents go first; if an element fails, `out` keeps the ones read before it.
  out.clear();
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    std::string item;
    if (!read_value(value[i], item, error)) {
      // A null at index 2 gives "element 2: invalid type: null, expected a string".
      error = "element " + std::to_string(i) + ": " + error;
      return false;
    }
    out.push_back(std::move(item));
  }
  return true;
}

std::optional<Json> parse_record_text(std::string_view text, std::string* error) {
  auto parsed = parse_json_strict(text);
  if (!parsed) {
    // The caller may pass no error string, so the detail is copied just when there is one.
    if (error != nullptr) *error = parsed.error().detail;
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace kestrova::log::json_record
