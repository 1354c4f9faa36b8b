#pragma once
// Small predicates shared by the checks of the log record and of its business parts.

#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace kestrova::log::checks {

// Linear search of a constant word table; exact bytes, case-sensitive.
template <std::size_t N>
constexpr bool is_word(std::string_view text, const std::array<std::string_view, N>& words) noexcept {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

// Zero of either sign or a positive finite number.
inline bool is_non_negative_finite(double value) noexcept { return std::isfinite(value) && value >= 0.0; }

inline bool is_unit_interval(double value) noexcept { return is_non_negative_finite(value) && value <= 1.0; }

}  // namespace kestrova::log::checks
