#pragma once
// How texts read from log files may reach a terminal: identifiers pass a whitelist, free
// text is quoted and stripped of anything that could drive the terminal, and numbers and
// labels are written in the window's fixed forms.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/business.h"

namespace kestrova::log {

// The text when it is a valid log identifier (1 to 96 bytes of letters, digits, "_", ".",
// ":", "-", without the upload key prefix), else none.
std::optional<std::string_view> displayable_identifier(const std::optional<std::string>& text) noexcept;

// Appends the character as it is, or as "\u" and 4 lower-case hex digits for U+0000 to
// U+001F, U+007F to U+009F, U+2028 to U+202E and U+2066 to U+2069.
void escape_log_char(char32_t c, std::string& out);

// Every character through `escape_log_char`; an ill-formed UTF-8 byte becomes U+FFFD.
std::string sanitize_log_text(std::string_view text);

// The text as a JSON string literal with its quotes, sanitised.
std::string quote_log_text(std::string_view text);

// "重複票據", "存疑圖片", "垃圾圖片", "有效發票", else "未知".
std::string_view category_label(std::string_view category) noexcept;

// One label per condition, in order; the numbers come from the classification.
std::vector<std::string> condition_label_list(const std::vector<std::string>& conditions,
                                              const Classification& classification);

// Number forms of the window.
std::string fixed_decimals(double value, int decimals);  // 12.50 for (12.5, 2)
std::string rounded_whole(double value);                 // 3 for 2.5; for finite values
std::string shortest_decimal(double value);              // 8 for 8.0, 8.5 for 8.5; never an exponent
std::string trimmed_four_decimals(double value);         // 0.1235, 0.5, 3

}  // namespace kestrova::log
