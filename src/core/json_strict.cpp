#include "core/json_strict.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace kestrova {
namespace {

class StrictTreeBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit StrictTreeBuilder(const StrictJsonOptions& options) : options_(options) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail(JsonFailure::Syntax, "binary value"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    bool checked = options_.refuse_duplicate_keys ||
                   (options_.refuse_repeated_key && options_.refuse_repeated_key(stack_.size(), k));
    if (checked && !keys_.back().insert(k).second) {
      return fail(JsonFailure::DuplicateKey, "repeated key \"" + k + "\"");
    }
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(JsonFailure::Syntax, ex.what());
  }

  Json take_root() { return std::move(root_); }
  const std::optional<JsonParseError>& error() const { return error_; }

 private:
  bool fail(JsonFailure kind, std::string detail) {
    if (!error_) error_ = JsonParseError{kind, std::move(detail)};
    return false;
  }

  // Places a value where the parser stands and returns a pointer to it.
  Json* place(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    auto& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(Json&& container) {
    if (stack_.size() >= options_.max_depth) {
      return fail(JsonFailure::TooDeep, "nesting deeper than " + std::to_string(options_.max_depth));
    }
    bool is_object = container.is_object();
    stack_.push_back(place(std::move(container)));
    keys_.emplace_back();
    if (!is_object) keys_.back().clear();
    return true;
  }

  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  const StrictJsonOptions& options_;
  Json root_;
  std::vector<Json*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string pending_key_;
  std::optional<JsonParseError> error_;
};

bool starts_with_byte_order_mark(std::string_view text) {
  return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
         static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

}  // namespace

std::expected<Json, JsonParseError> parse_json_strict(std::string_view text,
                                                      const StrictJsonOptions& options) {
  if (starts_with_byte_order_mark(text)) {
    if (options.refuse_byte_order_mark) {
      return std::unexpected(JsonParseError{JsonFailure::ByteOrderMark, "byte-order mark"});
    }
    text.remove_prefix(3);
  }
  StrictTreeBuilder builder(options);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& ex) {
    return std::unexpected(JsonParseError{JsonFailure::Syntax, ex.what()});
  }
  if (!ok) {
    if (builder.error()) return std::unexpected(*builder.error());
    return std::unexpected(JsonParseError{JsonFailure::Syntax, "invalid JSON"});
  }
  return builder.take_root();
}

bool is_well_formed_json(std::string_view text) {
  if (starts_with_byte_order_mark(text)) return false;
  // The library's acceptor walks the text without recursion and builds nothing.
  try {
    return Json::accept(text.begin(), text.end(), /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace kestrova
