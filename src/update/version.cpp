/*
 * Parses version text strictly and puts parsed versions in order. Parsing cuts the text from the
 * right, first the build metadata and then the pre-release, until three numbers are left.
 * Comparison trusts the checks made there, above all that numeric identifiers have no leading
 * zeros, so a SemanticVersion filled by hand must keep the same rules.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace kestrova::update {
namespace {

bool is_numeric_identifier(std::string_view part) {
  if (part.empty()) return false;
  if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // "0" and "10" pass, "01" does not.
  return part.size() == 1 || part.front() != '0';
}

// With `numeric_without_leading_zero` (pre-release identifiers), an all-digit identifier
// may not start with "0" unless it is "0".
bool is_dot_separated_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches a leading, trailing or doubled dot, as in "rc." or "rc..1".
    if (part.empty()) return false;
    bool digits = std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    // In a pre-release "rc.01" fails but "rc.0a" passes, as "0a" is not all digits; build metadata
    // may hold "001".
    if (numeric_without_leading_zero && digits && !is_numeric_identifier(part)) return false;
    for (char c : part) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The next identifier of a dot-separated list, removed from it.
std::string_view take_identifier(std::string_view& list) {
  std::size_t dot = list.find('.');
  std::string_view id = list.substr(0, dot);
  // Taking the last identifier leaves the list empty, which is what ends the loop in
  // compare_versions.
  list = dot == std::string_view::npos ? std::string_view() : list.substr(dot + 1);
  return id;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Numeric identifiers have no leading zeros, so the longer one is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // Digit strings of equal length sort as text just as they do as numbers, so identifiers too
    // long for an integer still compare correctly.
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  // "+" has to be cut off first, because build metadata may contain "-": "1.0.0+a-b" has no
  // pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!is_dot_separated_identifiers(version.build, false)) return std::unexpected("invalid build metadata");
    core = core.substr(0, plus);
  }
  // Only the first "-" separates, so "1.0.0-a-b" has the pre-release "a-b".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!is_dot_separated_identifiers(version.pre_release, true)) return std::unexpected("invalid pre-release");
    core = core.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    std::string_view part = (i < 2) ? core.substr(0, dot) : core;
    if ((i < 2 && dot == std::string_view::npos) || !is_numeric_identifier(part)) {
      return std::unexpected("version is not MAJOR.MINOR.PATCH: " + std::string(text));
    }
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *fields[i]);
    // The digits are already checked, so this fails only for a number above the 64-bit maximum.
    if (ec != std::errc() || end != part.data() + part.size()) return std::unexpected("version number out of range");
    if (i < 2) core = core.substr(dot + 1);
  }
  return version;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Compares the two "is empty" flags, and false sorts before true: "1.0.0-rc" against "1.0.0"
  // gives less, and two releases are equal.
  if (a.pre_release.empty() || b.pre_release.empty()) return a.pre_release.empty() <=> b.pre_release.empty();
  std::string_view left = a.pre_release, right = b.pre_release;
  while (!left.empty() && !right.empty()) {
    if (auto c = compare_identifier(take_identifier(left), take_identifier(right)); c != 0) return c;
  }
  // The shared identifiers were all equal, so the list that ran out first is smaller: "alpha"
  // sorts before "alpha.1".
  return left.empty() == right.empty() ? std::strong_ordering::equal
                                       : (left.empty() ? std::strong_ordering::less : std::strong_ordering::greater);
}

}  // namespace kestrova::update
