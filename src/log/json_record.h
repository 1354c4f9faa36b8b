#pragma once
// Typed reading of a fixed record from a JSON value, in object form (members by key) or
// array form (all values in field order). Shared by the log record, its business parts
// and the log window's record reader.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kestrova::log::json_record {

enum class Presence {
  Required,   // present and not null
  Defaulted,  // may be left out (the record's default stays); never null
  Optional,   // may be left out or null, both meaning absent
};

enum class UnknownKeys { Reject, Ignore };

template <class T>
struct Field {
  std::string_view key;
  Presence presence;
  // Reads a value that is not an allowed null; on failure describes the problem.
  bool (*read)(const Json& value, T& record, std::string& error);
};

// "string", "negative integer", ... for error texts.
std::string describe_json_type(const Json& value);

// Scalar and list readers; each fails with "invalid type: <found>, expected <what>".
bool read_value(const Json& value, std::string& out, std::string& error);
bool read_value(const Json& value, bool& out, std::string& error);
// Only a JSON integer without sign (what the parser makes of 0, 7, ...): a fractional
// number, a negative integer and -0 are refused.
bool read_value(const Json& value, std::uint64_t& out, std::string& error);
// Any JSON number.
bool read_value(const Json& value, double& out, std::string& error);
bool read_value(const Json& value, std::vector<std::string>& out, std::string& error);

template <class V>
bool read_value(const Json& value, std::optional<V>& out, std::string& error) {
  V inner{};
  if (!read_value(value, inner, error)) return false;
  out = std::move(inner);
  return true;
}

template <class T, auto Member>
bool read_member(const Json& value, T& record, std::string& error) {
  return read_value(value, record.*Member, error);
}

// A member with a reader of its own (a business part, the metrics): `Reader` returns none
// and describes the problem on failure.
template <class T, class Part, std::optional<Part> (*Reader)(const Json&, std::string*), std::optional<Part> T::*Member>
bool read_part(const Json& value, T& record, std::string& error) {
  std::optional<Part> part = Reader(value, &error);
  if (!part) return false;
  record.*Member = std::move(part);
  return true;
}

// Parses a record's JSON text strictly (a repeated key is refused); on failure describes why.
std::optional<Json> parse_record_text(std::string_view text, std::string* error);

template <class T>
std::optional<T> read_record_text(std::string_view text, std::optional<T> (*reader)(const Json&, std::string*),
                                  std::string* error) {
  std::optional<Json> value = parse_record_text(text, error);
  if (!value) return std::nullopt;
  return reader(*value, error);
}

template <class T, std::size_t N>
std::optional<T> read_record(const Json& value, std::string_view name, const std::array<Field<T>, N>& fields,
                             std::string* error, UnknownKeys unknown = UnknownKeys::Reject) {
  std::string problem;
  auto failed = [&](std::string_view record_name, std::string text) -> std::optional<T> {
    if (error != nullptr) {
      *error = std::string(record_name);
      *error += ": ";
      *error += text;
    }
    return std::nullopt;
  };
  T record{};

  if (value.is_object()) {
    std::bitset<N> seen;
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      std::size_t index = 0;
      while (index < N && fields[index].key != key) ++index;
      if (index == N) {
        if (unknown == UnknownKeys::Ignore) continue;
        return failed(name, "unknown member \"" + key + "\"");
      }
      seen.set(index);
      const Field<T>& field = fields[index];
      if (it->is_null() && field.presence == Presence::Optional) continue;
      if (!field.read(*it, record, problem)) return failed(name, "member \"" + key + "\": " + problem);
    }
    for (std::size_t index = 0; index < N; ++index) {
      if (!seen.test(index) && fields[index].presence == Presence::Required) {
        return failed(name, "missing member \"" + std::string(fields[index].key) + "\"");
      }
    }
    return record;
  }

  std::string array_name = std::string(name) + " with " + std::to_string(N) + " elements";
  if (value.is_array()) {
    if (value.size() != N) return failed(array_name, "invalid length " + std::to_string(value.size()));
    for (std::size_t index = 0; index < N; ++index) {
      const Json& element = value[index];
      const Field<T>& field = fields[index];
      if (element.is_null() && field.presence == Presence::Optional) continue;
      if (!field.read(element, record, problem)) {
        return failed(array_name,
                      "element " + std::to_string(index) + " (\"" + std::string(field.key) + "\"): " + problem);
      }
    }
    return record;
  }

  return failed(name, "invalid type: " + describe_json_type(value) + ", expected an object or " + array_name);
}

}  // namespace kestrova::log::json_record
