#include "core/json_strict.h"

#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base64.h"

namespace kestrova {
namespace {

// Shows the text to the library, except that the base64 of an object written exactly
// {"$bytes":"<base64>"} (with any JSON white space between its tokens) is decoded here at once
// and the library reads an empty string in its place: a photo's text never passes through the
// library's character-by-character buffers. In JSON text such a sequence can only open an
// object (a quote inside a string is escaped), and only text that is pure base64 is taken,
// which the library would read unchanged; the reader puts that text back where the object is
// not one to decode.
class TaggedBytesScanner {
 public:
  struct Taken {
    std::string_view text;  // the string's text, as the library would have read it
    std::vector<std::uint8_t> bytes;
  };

  explicit TaggedBytesScanner(std::string_view text) : text_(text) { arrive(); }

  bool done() const { return pos_ >= text_.size(); }
  char current() const { return text_[pos_]; }
  void advance() {
    pos_ = pos_ == skip_from_ ? skip_to_ : pos_ + 1;
    arrive();
  }

  // The tagged object whose empty string the library reads next.
  std::optional<Taken> take() { return std::exchange(taken_, std::nullopt); }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  std::size_t skip_space(std::size_t at) const {
    while (at < text_.size() && is_space(text_[at])) ++at;
    return at;
  }

  // `at` past `word` and the white space after it, or npos when the text does not go on so.
  std::size_t expect(std::size_t at, std::string_view word) const {
    if (at == std::string_view::npos || text_.compare(at, word.size(), word) != 0) return std::string_view::npos;
    return skip_space(at + word.size());
  }

  void arrive() {
    if (done() || text_[pos_] != '{') return;
    std::size_t at = expect(skip_space(pos_ + 1), R"("$bytes")");
    at = expect(at, ":");
    if (at == std::string_view::npos || at >= text_.size() || text_[at] != '"') return;
    std::size_t first = at + 1;
    std::size_t closing = text_.find('"', first);
    if (closing == std::string_view::npos) return;
    std::size_t after = skip_space(closing + 1);
    if (after >= text_.size() || text_[after] != '}') return;
    std::string_view body = text_.substr(first, closing - first);
    auto bytes = base64_decode_bytes(body);
    if (!bytes) return;
    taken_ = Taken{body, std::move(*bytes)};
    skip_from_ = first - 1;  // the opening quote; the closing one follows it
    skip_to_ = closing;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t skip_from_ = std::string_view::npos;
  std::size_t skip_to_ = 0;
  std::optional<Taken> taken_;
};

// The library's input: an input iterator over the scanner.
class ScannedChar {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  ScannedChar() = default;  // the end
  explicit ScannedChar(TaggedBytesScanner& scanner) : scanner_(&scanner) {}

  char operator*() const { return scanner_->current(); }
  ScannedChar& operator++() {
    scanner_->advance();
    return *this;
  }
  ScannedChar operator++(int) {
    ScannedChar before = *this;
    ++*this;
    return before;
  }
  bool operator==(const ScannedChar& other) const { return at_end() == other.at_end(); }

 private:
  bool at_end() const { return scanner_ == nullptr || scanner_->done(); }
  TaggedBytesScanner* scanner_ = nullptr;
};

class StrictTreeBuilder final : public nlohmann::json_sax<Json> {
 public:
  StrictTreeBuilder(const StrictJsonOptions& options, TaggedBytesScanner* scanner)
      : options_(options), scanner_(scanner) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override {
    std::optional<TaggedBytesScanner::Taken> taken;
    if (scanner_ != nullptr && v.empty()) taken = scanner_->take();
    if (opens_tagged_bytes()) {
      // Decoded by the scanner, or here from the reader's buffer when the text was spelt with
      // escapes; either way the text is never copied into the tree.
      std::optional<std::vector<std::uint8_t>> bytes =
          taken ? std::optional(std::move(taken->bytes)) : base64_decode_bytes(v);
      if (bytes) {
        frames_.back().tagged = true;
        return put(Json::binary(std::move(*bytes)));
      }
    }
    if (taken) return put(Json(std::string(taken->text)));
    return put(Json(std::move(v)));
  }
  bool binary(binary_t&) override { return fail(JsonFailure::Syntax, "binary value"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override {
    Frame& frame = frames_.back();
    if (frame.tagged) {
      *frame.node = std::move(frame.members.front().second);
    } else {
      *frame.node = take_object(frame.members);
    }
    return close();
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& frame = frames_.back();
    bool checked = options_.refuse_duplicate_keys ||
                   (options_.refuse_repeated_key && options_.refuse_repeated_key(frames_.size(), k));
    if (checked && !frame.keys.insert(k).second) {
      return fail(JsonFailure::DuplicateKey, "repeated key \"" + k + "\"");
    }
    if (frame.tagged) {
      // A second member: an ordinary object that happens to have the tag's key.
      Json& first = frame.members.front().second;
      first = Json(base64_encode_binary(first.get_binary()));
      frame.tagged = false;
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

  // One open array or object. An object's members are gathered apart and moved into it at
  // its end: the tree's object type keeps const keys, so growing it in place would copy every
  // member (a photo's bytes among them) each time its storage grows.
  struct Frame {
    Json* node;
    std::string key;  // the member key it stands under; empty in an array and for the outermost
    std::vector<std::pair<std::string, Json>> members;
    std::unordered_set<std::string> keys;
    bool tagged = false;  // an object whose only member so far is decoded tagged bytes
  };

  // The object of the gathered members, in their order; a repeated key (when allowed) keeps
  // its first place and its last value.
  Json take_object(std::vector<std::pair<std::string, Json>>& members) const {
    Json object = Json::object();
    auto& map = object.get_ref<Json::object_t&>();
    map.reserve(members.size());
    for (auto& [key, value] : members) {
      if (options_.refuse_duplicate_keys) {
        map.emplace_back(std::move(key), std::move(value));  // the keys were checked unique
      } else {
        map[std::move(key)] = std::move(value);
      }
    }
    return object;
  }

  static std::string base64_encode_binary(const Json::binary_t& bytes) {
    std::string text;
    append_base64(text, bytes);
    return text;
  }

  // The value about to be read is the first member of an object, under the tag's key, and the
  // object stands where the options take tagged bytes.
  bool opens_tagged_bytes() const {
    if (!options_.tagged_bytes_at || frames_.empty() || !frames_.back().node->is_object() ||
        !frames_.back().members.empty() || pending_key_ != kTaggedBytesKey) {
      return false;
    }
    std::vector<std::string> keys;
    keys.reserve(frames_.size() - 1);
    for (std::size_t i = 1; i < frames_.size(); ++i) {
      if (!frames_[i - 1].node->is_object()) return false;
      keys.push_back(frames_[i].key);
    }
    return options_.tagged_bytes_at(keys);
  }

  // Places a value where the parser stands and returns a pointer to it.
  Json* place(Json&& value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& parent = frames_.back();
    if (parent.node->is_array()) {
      parent.node->push_back(std::move(value));
      return &parent.node->back();
    }
    parent.members.emplace_back(std::move(pending_key_), std::move(value));
    return &parent.members.back().second;
  }

  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(Json&& container) {
    if (frames_.size() >= options_.max_depth) {
      return fail(JsonFailure::TooDeep, "nesting deeper than " + std::to_string(options_.max_depth));
    }
    std::string key = !frames_.empty() && frames_.back().node->is_object() ? pending_key_ : std::string();
    frames_.push_back(Frame{place(std::move(container)), std::move(key), {}, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  const StrictJsonOptions& options_;
  TaggedBytesScanner* scanner_;
  Json root_;
  std::vector<Frame> frames_;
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
  std::optional<TaggedBytesScanner> scanner;
  if (options.tagged_bytes_at) scanner.emplace(text);
  StrictTreeBuilder builder(options, scanner ? &*scanner : nullptr);
  bool ok = false;
  try {
    if (scanner) {
      ok = Json::sax_parse(ScannedChar(*scanner), ScannedChar(), &builder, nlohmann::json::input_format_t::json,
                           /*strict=*/true, /*ignore_comments=*/false);
    } else {
      ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                           /*strict=*/true, /*ignore_comments=*/false);
    }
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
