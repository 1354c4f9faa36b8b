/*
 * Turns the loose JSON of a call into arguments whose types the command's work can rely on.
 * extract_command_args walks the declared keys, has type_error check each value, then moves it
 * into the values or, for events, keeps the decoded list. The accessors do not check types again,
 * so they should be asked only for a key's declared type, after an extraction that gave no error.
 * Keys the command did not declare are ignored.
 */
#include "app/command_args.h"

#include "receipts/work_token.h"

namespace kestrova {
namespace {

std::string_view expected_text(ArgType type) {
  switch (type) {
    case ArgType::Text: return "a string";
    case ArgType::U64: return "u64";
    case ArgType::U32: return "u32";
    case ArgType::Bool: return "a boolean";
    case ArgType::Bytes: return "a sequence of bytes";
    case ArgType::WorkToken: return "struct WorkToken";
    case ArgType::Events: return "a sequence of struct Event";
  }
  // Reached only by a value outside the enumerators, since the cases cover each of them.
  return "a value";
}

// An empty array passes as zero bytes; one element such as 256, -1 or 1.5 refuses the whole array.
bool is_byte_array(const Json& v) {
  if (!v.is_array()) return false;
  for (const auto& b : v) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return false;
  }
  return true;
}

// A byte value as it stands, or a checked array of numbers 0..255 turned into one, so that
// the work reads one form.
Json as_byte_value(Json&& v) {
  if (v.is_binary()) return std::move(v);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(v.size());
  // The cast loses nothing because type_error has already held each number to 0..255.
  for (const auto& b : v) bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  return Json::binary(std::move(bytes));
}

// Gives a reader's complaint, or none when the value has the declared type.
std::optional<std::string> type_error(ArgType type, const Json& v, std::vector<log::Event>& events) {
  bool ok = false;
  switch (type) {
    case ArgType::Text: ok = v.is_string(); break;
    case ArgType::U64: ok = v.is_number_unsigned(); break;
    // 4294967295 passes and 4294967296 is refused, so work may narrow the stored 64-bit number to
    // 32 bits.
    case ArgType::U32: ok = v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFull; break;
    case ArgType::Bool: ok = v.is_boolean(); break;
    case ArgType::Bytes: ok = v.is_binary() || is_byte_array(v); break;
    case ArgType::WorkToken: {
      // Parsed only as a check: the token is dropped and the JSON itself is stored.
      auto token = receipts::read_work_token(v);
      if (!token) return "invalid struct WorkToken: " + token.error().detail;
      ok = true;
      break;
    }
    case ArgType::Events: {
      if (!v.is_array()) break;
      // A bad item further on leaves the earlier events in the list, so the output must not be
      // used after an error.
      events.clear();
      events.reserve(v.size());
      for (const auto& item : v) {
        std::string why;
        auto event = log::read_event(item, &why);
        if (!event) return why.empty() ? std::string("invalid struct Event") : why;
        events.push_back(std::move(*event));
      }
      ok = true;
      break;
    }
  }
  if (ok) return std::nullopt;
  // A string given for a U32 reads "invalid type: string, expected u32".
  return "invalid type: " + std::string(v.type_name()) + ", expected " + std::string(expected_text(type));
}

}  // namespace

std::optional<std::string> CommandArgs::opt_text(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> CommandArgs::opt_u64(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// Absent and false look the same here; has tells them apart.
bool CommandArgs::boolean(std::string_view key) const {
  auto it = values_.find(key);
  return it != values_.end() && it->get<bool>();
}

// False for an Events key even when it was given, because events are kept outside the values.
bool CommandArgs::has(std::string_view key) const { return values_.contains(key); }

// The pointer leads into this object's values and must not outlive it.
const Json* CommandArgs::raw(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &*it;
}

// A view of the stored bytes, not a copy, so the arguments must outlive its use.
std::span<const std::uint8_t> CommandArgs::bytes(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_binary()) return {};
  return it->get_binary();
}

std::optional<std::string> extract_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                                Json args, CommandArgs& out) {
  // Room for every key at once: growing the object would copy the values taken so far.
  out.values_.get_ref<Json::object_t&>().reserve(specs.size());
  // The first failing key in declared order decides the error text.
  for (const auto& spec : specs) {
    Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(spec.key);
      // An explicit null counts as absent: it is skipped for an optional key and reported as
      // missing for a required one.
      if (it != args.end() && !it->is_null()) value = &*it;
    }
    auto prefix = "invalid args `" + std::string(spec.key) + "` for command `" + std::string(command) + "`: ";
    if (value == nullptr) {
      if (spec.optional) continue;
      return prefix + "command " + std::string(command) + " missing required key " + std::string(spec.key);
    }
    if (auto why = type_error(spec.type, *value, out.events_)) return prefix + *why;
    if (spec.type == ArgType::Bytes) {
      out.values_[std::string(spec.key)] = as_byte_value(std::move(*value));
    } else if (spec.type != ArgType::Events) {
      // Events are left out here because type_error has already decoded them into the event list.
      out.values_[std::string(spec.key)] = std::move(*value);
    }
  }
  return std::nullopt;
}

}  // namespace kestrova
