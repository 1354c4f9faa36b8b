#include "receipts/recognised_text_cut.h"

#include <vector>

#include "core/json_strict.h"

namespace kestrova::receipts {
namespace {

constexpr std::size_t kFailed = std::string_view::npos;
// Deeper values than this are left for the page's own reader to judge.
constexpr std::size_t kMaxDepth = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// Past the string that opens at `at`; a raw control character or an unclosed string fails.
std::size_t skip_string(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return kFailed;
    if (c == '\\') ++i;
  }
  return kFailed;
}

bool is_scalar_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.';
}

// Past the value that starts at `at`: strings are skipped whole and brackets counted, so the
// value ends where a reader of the text would end it. A word of other characters, a bracket that
// does not match or nesting past the bound fails.
std::size_t skip_value(std::string_view text, std::size_t at) {
  if (at >= text.size()) return kFailed;
  if (text[at] == '"') return skip_string(text, at);
  if (text[at] != '{' && text[at] != '[') {
    std::size_t end = at;
    while (end < text.size() && is_scalar_char(text[end])) ++end;
    return end == at ? kFailed : end;
  }
  std::vector<char> open;
  std::size_t i = at;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      i = skip_string(text, i);
      if (i == kFailed) return kFailed;
      continue;
    }
    if (c == '{' || c == '[') {
      if (open.size() == kMaxDepth) return kFailed;
      open.push_back(c == '{' ? '}' : ']');
    } else if (c == '}' || c == ']') {
      if (open.back() != c) return kFailed;
      open.pop_back();
      if (open.empty()) return i + 1;
    }
    ++i;
  }
  return kFailed;
}

bool is_recognised_text_key(std::string_view quoted) { return quoted == "\"ocr\"" || quoted == "\"ocrText\""; }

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
    const std::size_t key_end = skip_string(sidecar, at);
    if (key_end == kFailed) return std::nullopt;
    at = skip_space(sidecar, key_end);
    if (at >= sidecar.size() || sidecar[at] != ':') return std::nullopt;
    const std::size_t value = skip_space(sidecar, at + 1);
    const std::size_t value_end = skip_value(sidecar, value);
    if (value_end == kFailed) return std::nullopt;
    if (is_recognised_text_key(sidecar.substr(member, key_end - member))) {
      // what is dropped must have been readable, or the whole text would not have read
      if (!is_well_formed_json(sidecar.substr(value, value_end - value))) return std::nullopt;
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
