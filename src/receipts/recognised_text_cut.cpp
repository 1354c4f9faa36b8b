#include "receipts/recognised_text_cut.h"

#include <cctype>
#include <vector>

#include "core/utf8.h"

namespace kestrova::receipts {
namespace {

constexpr std::size_t kFailed = std::string_view::npos;
// A text with deeper values travels whole, for the page's own reader to judge.
constexpr std::size_t kMaxDepth = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// Past the well-formed JSON value at `at` (as a JSON reader takes it: any \u escape, UTF-8 that
// is well formed), or kFailed. Walks the value once, without building anything.
class StrictValue {
 public:
  explicit StrictValue(std::string_view text) : text_(text) {}

  std::size_t end_of(std::size_t at) {
    std::vector<char> open;  // the closing bracket of each container entered
    at = scalar_or_open(at, open);
    while (at != kFailed && !open.empty()) {
      at = skip_space(text_, at);
      if (at >= text_.size()) return kFailed;
      const char c = text_[at];
      if (c == open.back()) {
        open.pop_back();
        ++at;
        continue;
      }
      if (c != ',') return kFailed;
      at = skip_space(text_, at + 1);
      if (open.back() == '}') at = key(at);
      if (at != kFailed) at = scalar_or_open(at, open);
    }
    return at;
  }

 private:
  // A scalar, or the opening of a container and its first member or element (or its close).
  std::size_t scalar_or_open(std::size_t at, std::vector<char>& open) {
    while (true) {
      if (at >= text_.size()) return kFailed;
      const char c = text_[at];
      if (c == '"') return string(at);
      if (c == '-' || (c >= '0' && c <= '9')) return number(at);
      if (c == 't') return literal(at, "true");
      if (c == 'f') return literal(at, "false");
      if (c == 'n') return literal(at, "null");
      if (c != '{' && c != '[') return kFailed;
      if (open.size() == kMaxDepth) return kFailed;
      open.push_back(c == '{' ? '}' : ']');
      at = skip_space(text_, at + 1);
      if (at < text_.size() && text_[at] == open.back()) {
        open.pop_back();
        return at + 1;
      }
      if (c == '{') {
        at = key(at);
        if (at == kFailed) return kFailed;
      }
    }
  }

  // A member's key and its colon; at the value after them.
  std::size_t key(std::size_t at) {
    if (at >= text_.size() || text_[at] != '"') return kFailed;
    at = string(at);
    if (at == kFailed) return kFailed;
    at = skip_space(text_, at);
    if (at >= text_.size() || text_[at] != ':') return kFailed;
    return skip_space(text_, at + 1);
  }

  std::size_t string(std::size_t at) {
    for (std::size_t i = at + 1; i < text_.size();) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') return i + 1;
      if (c < 0x20) return kFailed;
      if (c >= 0x80) {
        const Utf8Char decoded = decode_utf8(text_, i);
        if (!decoded.valid) return kFailed;
        i += decoded.length;
        continue;
      }
      if (c != '\\') {
        ++i;
        continue;
      }
      if (i + 1 >= text_.size()) return kFailed;
      const char escape = text_[i + 1];
      if (escape == 'u') {
        if (i + 6 > text_.size()) return kFailed;
        for (std::size_t h = i + 2; h < i + 6; ++h) {
          if (!std::isxdigit(static_cast<unsigned char>(text_[h]))) return kFailed;
        }
        i += 6;
        continue;
      }
      if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) return kFailed;
      i += 2;
    }
    return kFailed;
  }

  std::size_t digits(std::size_t at) const {
    const std::size_t first = at;
    while (at < text_.size() && text_[at] >= '0' && text_[at] <= '9') ++at;
    return at == first ? kFailed : at;
  }

  std::size_t number(std::size_t at) const {
    if (text_[at] == '-') ++at;
    if (at < text_.size() && text_[at] == '0') {
      ++at;
    } else {
      at = digits(at);
      if (at == kFailed) return kFailed;
    }
    if (at < text_.size() && text_[at] == '.') {
      at = digits(at + 1);
      if (at == kFailed) return kFailed;
    }
    if (at < text_.size() && (text_[at] == 'e' || text_[at] == 'E')) {
      ++at;
      if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) ++at;
      at = digits(at);
    }
    return at;
  }

  std::size_t literal(std::size_t at, std::string_view word) const {
    return text_.substr(at, word.size()) == word ? at + word.size() : kFailed;
  }

  std::string_view text_;
};

// The key as a JSON reader takes it, from its well-formed quoted text: "oc\u0072" is "ocr"
// however its characters are escaped. Longer keys are not decoded past what could match.
bool is_recognised_text_key(std::string_view quoted) {
  constexpr std::string_view kShort = "ocr";
  constexpr std::string_view kLong = "ocrText";
  std::string key;
  for (std::size_t i = 1; i + 1 < quoted.size();) {
    if (key.size() > kLong.size()) return false;
    if (quoted[i] != '\\') {
      key += quoted[i++];
      continue;
    }
    // \" \\ \/ and the control escapes stand for characters that neither key holds
    if (quoted[i + 1] != 'u') return false;
    unsigned code = 0;
    for (std::size_t h = i + 2; h < i + 6; ++h) {
      const char digit = quoted[h];
      code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(digit))
                                                   ? digit - '0'
                                                   : std::tolower(static_cast<unsigned char>(digit)) - 'a' + 10);
    }
    if (code == 0 || code >= 0x80) return false;
    key += static_cast<char>(code);
    i += 6;
  }
  return key == kShort || key == kLong;
}

}  // namespace

std::optional<std::string> without_recognised_text(std::string_view sidecar) {
  std::size_t at = skip_space(sidecar, 0);
  if (at >= sidecar.size() || sidecar[at] != '{') return std::nullopt;
  at = skip_space(sidecar, at + 1);
  if (at < sidecar.size() && sidecar[at] == '}') return std::nullopt;

  std::vector<std::string_view> kept;
  bool cut = false;
  while (true) {
    if (at >= sidecar.size() || sidecar[at] != '"') return std::nullopt;
    const std::size_t member = at;
    const std::size_t key_end = StrictValue(sidecar).end_of(at);
    if (key_end == kFailed) return std::nullopt;
    at = skip_space(sidecar, key_end);
    if (at >= sidecar.size() || sidecar[at] != ':') return std::nullopt;
    const std::size_t value = skip_space(sidecar, at + 1);
    // every value must read, so that the lean text reads exactly when the whole text does
    const std::size_t value_end = StrictValue(sidecar).end_of(value);
    if (value_end == kFailed) return std::nullopt;
    if (is_recognised_text_key(sidecar.substr(member, key_end - member))) {
      cut = true;
    } else {
      kept.push_back(sidecar.substr(member, value_end - member));
    }
    at = skip_space(sidecar, value_end);
    if (at >= sidecar.size()) return std::nullopt;
    if (sidecar[at] == '}') break;
    if (sidecar[at] != ',') return std::nullopt;
    at = skip_space(sidecar, at + 1);
  }
  if (!cut || skip_space(sidecar, at + 1) != sidecar.size()) return std::nullopt;

  std::size_t length = 2;
  for (std::string_view part : kept) length += part.size() + 1;
  std::string lean;
  lean.reserve(length);
  lean += '{';
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) lean += ',';
    lean += kept[i];
  }
  lean += '}';
  return lean;
}

}  // namespace kestrova::receipts
