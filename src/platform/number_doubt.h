#pragma once
// A misread digit of an invoice number is worse than no number: the receipt would be taken as a
// valid invoice and uploaded under the wrong number. Tesseract knows how sure it was of each
// symbol, but the worker's reply carries text alone, so the doubt travels in the text: each
// letter or digit of an invoice-number-shaped run that Tesseract was unsure of becomes U+FFFD,
// the replacement character, which the front end's number pattern never takes for a digit.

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

// The text with the doubted letters and digits of every number-shaped run (two letters, up to
// 20 other characters, eight digits, as the front end reads a number) replaced by the mark. A
// letter or digit that cannot be traced to a symbol counts as doubted.
std::string mark_doubtful_numbers(std::string_view text, const std::vector<ReadSymbol>& symbols,
                                  float least_confidence = kLeastNumberSymbolConfidence);

}  // namespace kestrova::platform
