#include "update/version.h"

#include <algorithm>
#include <string_view>

namespace kestrova::update {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The next identifier of a dot-separated list, removed from it.
std::string_view take_identifier(std::string_view& list) {
  std::size_t dot = list.find('.');
  std::string_view id = list.substr(0, dot);
  list = dot == std::string_view::npos ? std::string_view() : list.substr(dot + 1);
  return id;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Numeric identifiers have no leading zeros, so the longer one is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) return a.pre_release.empty() <=> b.pre_release.empty();
  std::string_view left = a.pre_release, right = b.pre_release;
  while (!left.empty() && !right.empty()) {
    if (auto c = compare_identifier(take_identifier(left), take_identifier(right)); c != 0) return c;
  }
  return left.empty() == right.empty() ? std::strong_ordering::equal
                                       : (left.empty() ? std::strong_ordering::less : std::strong_ordering::greater);
}

}  // namespace kestrova::update
