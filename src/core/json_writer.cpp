#include "core/json_writer.h"

#include "core/base64.h"
#include "core/json_strict.h"

namespace kestrova {
namespace {

using Serializer = nlohmann::detail::serializer<Json>;

// The subtype that marks a binary value as ready JSON text; bytes read from a call or a file
// carry none.
constexpr std::uint64_t kReadyJsonSubtype = 0x4A;

// Containers are walked here so that a binary value anywhere is written in the tagged form;
// scalars and keys go through the library's serializer, which appends to the same text.
void write_value(Serializer& scalars, std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        scalars.dump(Json(key), false, false, 0);
        out.push_back(':');
        write_value(scalars, out, item);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        write_value(scalars, out, item);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::binary: {
      if (auto ready = ready_json_text(value)) {
        out.append(*ready);
        return;
      }
      const auto& bytes = value.get_binary();
      out.reserve(out.size() + (bytes.size() + 2) / 3 * 4 + kTaggedBytesKey.size() + 8);
      out += "{\"";
      out += kTaggedBytesKey;
      out += "\":\"";
      append_base64(out, bytes);
      out += "\"}";
      return;
    }
    default:
      scalars.dump(value, false, false, 0);
      return;
  }
}

}  // namespace

void append_json_text(std::string& out, const Json& value) {
  Serializer scalars(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace);
  write_value(scalars, out, value);
}

Json ready_json(std::vector<std::uint8_t> text) { return Json::binary(std::move(text), kReadyJsonSubtype); }

std::optional<std::string_view> ready_json_text(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kReadyJsonSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string json_text(const Json& value) {
  std::string out;
  append_json_text(out, value);
  return out;
}

}  // namespace kestrova
