#include "platform/number_doubt.h"

#include <algorithm>
#include <map>
#include <optional>

namespace kestrova::platform {
namespace {

constexpr int kMostSeparatorUnits = 20;  // UTF-16 units, as the front end's pattern counts
constexpr std::size_t kDigits = 8;
// A symbol is looked for this far past the previous one (spaces and what the text adds).
constexpr std::size_t kMostGapBytes = 16;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter_or_digit(char c) { return is_letter(c) || is_digit(c); }

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Where the digits of a number-shaped run start when one begins with the two letters at `at`.
std::optional<std::size_t> digits_of_run(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || !is_letter(text[at]) || !is_letter(text[at + 1])) return std::nullopt;
  if (at > 0 && is_letter_or_digit(text[at - 1])) return std::nullopt;
  std::size_t next = at + 2;
  int units = 0;
  while (next < text.size() && !is_letter_or_digit(text[next])) {
    std::size_t length = sequence_length(static_cast<unsigned char>(text[next]));
    units += length == 4 ? 2 : 1;
    if (units > kMostSeparatorUnits) return std::nullopt;
    next += length;
  }
  if (next + kDigits > text.size()) return std::nullopt;
  for (std::size_t i = 0; i < kDigits; ++i) {
    if (!is_digit(text[next + i])) return std::nullopt;
  }
  if (next + kDigits < text.size() && is_digit(text[next + kDigits])) return std::nullopt;
  return next;
}

// The confidence of each single letter or digit symbol, by its byte offset in the text.
std::map<std::size_t, float> traced_confidences(std::string_view text, const std::vector<ReadSymbol>& symbols) {
  std::map<std::size_t, float> traced;
  std::size_t cursor = 0;
  for (const ReadSymbol& symbol : symbols) {
    // Tesseract at times gives a blank symbol of its own; looked for, it would match spaces far
    // ahead and leave every symbol between untraced.
    if (symbol.text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    std::size_t found = text.find(symbol.text, cursor);
    if (found == std::string_view::npos) continue;
    std::string_view gap = text.substr(cursor, found - cursor);
    bool spaces_only = gap.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (!spaces_only && gap.size() > kMostGapBytes) continue;
    if (symbol.text.size() == 1 && is_letter_or_digit(symbol.text[0])) traced[found] = symbol.confidence;
    cursor = found + symbol.text.size();
  }
  return traced;
}

// The letters and digits of the run whose letters are at `at` and digits at `digits`.
std::string run_characters(std::string_view text, std::size_t at, std::size_t digits) {
  return std::string(text.substr(at, 2)) + std::string(text.substr(digits, kDigits));
}

const NumberReread* reread_of(const std::vector<NumberReread>& rereads, const std::string& first) {
  for (const NumberReread& reread : rereads) {
    if (reread.first == first) return &reread;
  }
  return nullptr;
}

// The value of the circled numeral whose UTF-8 sequence starts at `at`, if one does.
std::optional<int> circled_value(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size() || static_cast<unsigned char>(text[at]) != 0xE2) return std::nullopt;
  auto b1 = static_cast<unsigned char>(text[at + 1]), b2 = static_cast<unsigned char>(text[at + 2]);
  unsigned code = 0x2000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
  if (code >= 0x2460 && code <= 0x2473) return static_cast<int>(code - 0x2460 + 1);
  if (code == 0x24EA) return 0;
  if (code >= 0x2776 && code <= 0x277F) return static_cast<int>(code - 0x2776 + 1);
  return std::nullopt;
}

}  // namespace

std::string doubt_circled_digits(std::string_view text) {
  // The text as the consumer reads it (circled numerals as digits), each byte's origin kept.
  std::string normal;
  std::vector<std::size_t> origin;
  std::vector<std::size_t> circled;  // original offsets of circled numerals
  for (std::size_t at = 0; at < text.size();) {
    if (auto value = circled_value(text, at)) {
      for (char digit : std::to_string(*value)) normal.push_back(digit), origin.push_back(at);
      circled.push_back(at);
      at += 3;
      continue;
    }
    normal.push_back(text[at]), origin.push_back(at), ++at;
  }
  if (circled.empty()) return std::string(text);
  std::vector<std::size_t> doubted;
  for (const NumberRun& run : invoice_number_runs(normal)) {
    for (std::size_t i = run.begin; i < run.end; ++i) {
      std::size_t from = origin[i];
      bool is_circled = std::find(circled.begin(), circled.end(), from) != circled.end();
      if (is_circled && (doubted.empty() || doubted.back() != from)) doubted.push_back(from);
    }
  }
  if (doubted.empty()) return std::string(text);
  std::string marked;
  std::size_t copied = 0;
  for (std::size_t from : doubted) {
    marked.append(text.substr(copied, from - copied));
    for (char digit [[maybe_unused]] : std::to_string(*circled_value(text, from))) marked.append(kDoubtMark);
    copied = from + 3;
  }
  marked.append(text.substr(copied));
  return marked;
}

std::vector<NumberRun> invoice_number_runs(std::string_view text) {
  std::vector<NumberRun> numbers;
  for (std::size_t at = 0; at < text.size();) {
    if (auto digits = digits_of_run(text, at)) {
      numbers.push_back({at, *digits + kDigits, run_characters(text, at, *digits)});
      at = *digits + kDigits;
    } else {
      at += sequence_length(static_cast<unsigned char>(text[at]));
    }
  }
  return numbers;
}

std::string labelled_number_first(std::string_view text) {
  constexpr std::string_view kLabelEnd = "碼";
  constexpr std::size_t kMostLabelGap = 12;  // bytes between the label and the letters: a colon, spaces
  std::vector<NumberRun> runs = invoice_number_runs(text);
  for (std::size_t i = 1; i < runs.size(); ++i) {
    std::size_t line_start = text.rfind('\n', runs[i].begin);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    std::size_t label = text.rfind(kLabelEnd, runs[i].begin);
    if (label == std::string_view::npos || label < line_start ||
        runs[i].begin - (label + kLabelEnd.size()) > kMostLabelGap)
      continue;
    // The first run on this line already comes first.
    if (runs.front().begin >= line_start) return std::string(text);
    std::size_t line_end = std::min(text.find('\n', runs[i].begin), text.size());
    return std::string(text.substr(line_start, line_end - line_start)) + '\n' + std::string(text);
  }
  return std::string(text);
}

bool holds_undoubted_number(std::string_view marked) {
  return marked.find(kDoubtMark) == std::string_view::npos && !invoice_number_runs(marked).empty();
}

std::optional<char> settled_symbol(const NumberReread& reread, std::size_t i) {
  char first = reread.first[i];
  if (reread.second.size() != reread.first.size() || reread.second[i] == first) return first;
  if (reread.third.size() != reread.first.size()) {
    if (reread.third.empty() && reread.fourth.size() == reread.first.size() && reread.fourth[i] == first) return first;
    return std::nullopt;
  }
  if (reread.third[i] == first) return first;
  if (reread.third[i] != reread.second[i]) return std::nullopt;
  if (reread.fourth.size() != reread.first.size() || reread.fourth[i] != reread.second[i]) return std::nullopt;
  return reread.second[i];
}

std::string mark_doubtful_numbers(std::string_view text, const std::vector<ReadSymbol>& symbols,
                                  const std::vector<NumberReread>& rereads, float least_confidence, RunsMarked runs) {
  // Each place of a number's letter or digit that changes: to the mark, or to the symbol two
  // other readings agree on.
  std::vector<std::pair<std::size_t, std::string>> changes;
  std::optional<std::map<std::size_t, float>> traced;
  for (std::size_t at = 0; at < text.size();) {
    auto digits = digits_of_run(text, at);
    if (!digits) {
      at += sequence_length(static_cast<unsigned char>(text[at]));
      continue;
    }
    if (!traced) traced = traced_confidences(text, symbols);
    std::vector<std::size_t> places = {at, at + 1};
    for (std::size_t i = 0; i < kDigits; ++i) places.push_back(*digits + i);
    const NumberReread* reread = reread_of(rereads, run_characters(text, at, *digits));
    std::size_t first_change_of_run = changes.size();
    for (std::size_t i = 0; i < places.size(); ++i) {
      char first = text[places[i]];
      std::optional<char> settled = reread != nullptr ? settled_symbol(*reread, i) : first;
      if (settled && *settled != first) {
        changes.emplace_back(places[i], std::string(1, *settled));
        continue;
      }
      auto confidence = traced->find(places[i]);
      // The letters are printed as capitals: one read small is another glyph misread ("So" for SG).
      bool small_letter = first >= 'a' && first <= 'z';
      bool unsure = confidence == traced->end() || confidence->second < least_confidence || small_letter;
      if (unsure || !settled) changes.emplace_back(places[i], std::string(kDoubtMark));
    }
    // The consumer takes the first number it finds: once one stands undoubted, the runs after it
    // (a seller's and buyer's tax id behind labels read as letters) are never taken for the
    // number, and doubting them would only make a right invoice suspect.
    bool doubted = std::any_of(changes.begin() + static_cast<std::ptrdiff_t>(first_change_of_run), changes.end(),
                               [](const auto& change) { return change.second == kDoubtMark; });
    if (!doubted && runs == RunsMarked::UntilOneIsSure) break;
    at = *digits + kDigits;
  }
  if (changes.empty()) return std::string(text);
  std::string marked;
  marked.reserve(text.size() + changes.size() * 2);
  std::size_t copied = 0;
  for (const auto& [place, replacement] : changes) {
    marked.append(text.substr(copied, place - copied));
    marked.append(replacement);
    copied = place + 1;
  }
  marked.append(text.substr(copied));
  return marked;
}

}  // namespace kestrova::platform
