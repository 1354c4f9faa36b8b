#pragma once
// A misread digit of an invoice number is worse than no number: the receipt would be taken as a
// valid invoice and uploaded under the wrong number. Tesseract knows how sure it was of each
// symbol, but the worker's reply carries text alone, so the doubt travels in the text: each
// letter or digit of an invoice-number-shaped run that Tesseract was unsure of becomes U+FFFD,
// the replacement character, which the front end's number pattern never takes for a digit.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::platform {

inline constexpr std::string_view kDoubtMark = "\xEF\xBF\xBD";  // U+FFFD

// Below this symbol confidence (0–100) a letter or digit of an invoice number is doubted.
inline constexpr float kLeastNumberSymbolConfidence = 80;

// One recognised symbol, in reading order.
struct ReadSymbol {
  std::string text;
  float confidence = 0;
};

// A second, independent reading of a number: its two letters and eight digits as first read, and
// as read again (empty when the second reading found no number, which disputes nothing). When the
// second disputes the first, a third reading arbitrates: a letter or digit the second and third
// read alike stands, in place of the first's, when a fourth reading (made only then) reads it alike
// too; one the third reads as the first did is not disputed, nor, when the third found no number,
// one the fourth reads as the first did.
struct NumberReread {
  std::string first;
  std::string second;
  std::string third = {};   // empty when not read, or when it found no number
  std::string fourth = {};  // likewise
};

// A number-shaped run of a text: two letters, up to 20 other characters, eight digits, as the
// front end reads a number. Its bytes [begin, end) and its ten letters and digits.
struct NumberRun {
  std::size_t begin = 0, end = 0;
  std::string characters;
};
std::vector<NumberRun> invoice_number_runs(std::string_view text);

// The text with the line of the number printed behind its label ("發票號碼", "字軌號碼": the glyph
// "碼" just before it) first, when another number comes before it: a seller's or buyer's tax id
// behind "統一編號" read as two letters, which the layout put first, is never the receipt's number.
std::string labelled_number_first(std::string_view text);

// The letter or digit the readings of a number settle on at its place `i`: the first's where the
// second reads it alike (or found no number) or the third does (the fourth, when the third found
// no number), the second's where the third and the fourth read it alike; nothing (doubted) where
// they differ otherwise.
std::optional<char> settled_symbol(const NumberReread& reread, std::size_t i);

// Whether a marked text (below) gives the consumer a number it takes as sure: one number-shaped
// run and no doubted letter or digit.
bool holds_undoubted_number(std::string_view marked);

// The text with each circled numeral ("①", "⑩", "❶", "⓪") that the consumer would read as a digit
// of a number-shaped run replaced by one mark per digit it stands for: Tesseract has no symbol
// confidence to vouch for such a digit, and the consumer turns "①" into "1".
std::string doubt_circled_digits(std::string_view text);

// The text with the doubted letters and digits of every number-shaped run replaced by the mark:
// those Tesseract was unsure of, and those a second reading of the same number read otherwise
// (unless a third read them as the first did); those the later three readings read alike,
// otherwise than the first, replaced by theirs. A letter or digit that cannot be traced to a
// symbol counts as doubted. Runs after the first undoubted one are left as read: the consumer
// takes the first number of a text. A caller that moves a later run before the others marks
// every run.
enum class RunsMarked { UntilOneIsSure, Every };
std::string mark_doubtful_numbers(std::string_view text, const std::vector<ReadSymbol>& symbols,
                                  const std::vector<NumberReread>& rereads = {},
                                  float least_confidence = kLeastNumberSymbolConfidence,
                                  RunsMarked runs = RunsMarked::UntilOneIsSure);

}  // namespace kestrova::platform
