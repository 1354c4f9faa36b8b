/*
 * Parses an HTTPS address into a normalised host, port and path, and encodes single path segments.
 * parse() works from left to right on a trimmed copy: scheme, refusal of a query or fragment, user
 * info, host and port, then path. parse_host decides whether the host is an IPv6 literal, an IPv4
 * number or a domain. The helpers report failure as an empty result or false, and
 * parse_upload_base_url turns each such failure into the same error, so a caller can't tell which
 * rule was broken.
 */
#include "upload/base_url.h"

#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/utf8.h"

namespace kestrova::upload {
namespace {

using kestrova::decode_utf8;

constexpr std::uint16_t kDefaultPort = 443;

bool is_trimmed_char(char32_t c) noexcept {
  // Unicode White_Space, plus the C0 controls that URL parsers strip at both ends.
  if (c <= 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x2028 || c == 0x2029 || c == 0x202F ||
      c == 0x205F || c == 0x3000) {
    return true;
  }
  return c >= 0x2000 && c <= 0x200A;
}

// Removes whole code points from both ends and returns a view into the caller's text. Invalid
// UTF-8 stops the trimming at that end and stays in the text.
std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    auto ch = decode_utf8(text, 0);
    if (!ch.valid || !is_trimmed_char(ch.code_point)) break;
    text.remove_prefix(ch.length);
  }
  while (!text.empty()) {
    // Steps back over at most three continuation bytes to the first byte of the last character;
    // for U+3000, stored as E3 80 80, that is two steps.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto ch = decode_utf8(text, start);
    // The decoded character must reach exactly to the end, or remove_suffix would cut the wrong
    // bytes.
    if (!ch.valid || start + ch.length != text.size() || !is_trimmed_char(ch.code_point)) break;
    text.remove_suffix(ch.length);
  }
  return text;
}

bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_hex(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that is_hex accepts. Setting bit 0x20 folds upper case to lower, so both "F"
// and "f" give 15.
int hex_value(char c) noexcept {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
// Changes ASCII letters only and does not depend on the locale, so bytes of UTF-8 sequences stay
// intact.
char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

// Decodes once and keeps a malformed escape as it stands. In a host, "%2541" becomes "%41" and is
// then refused, because "%" is a forbidden domain byte.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_forbidden_domain_byte(unsigned char c) noexcept {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A number of an IPv4 address as URL parsers read it: decimal, 0x hex or 0 octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    // "0x" without digits leaves an empty text, which reads as 0.
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (radix == 16 && is_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // The cap below holds the value at 2^32 or less before each step, so this cannot overflow 64
    // bits.
    value = value * radix + digit;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // large enough to fail every range check
  }
  return value;
}

// Gives at least one part even for an empty host, so callers may use back() without a check. A
// trailing dot yields an empty last part.
std::vector<std::string_view> split_labels(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// The last label alone decides whether a host must be an IPv4 address: "1.2.3.com" is a domain,
// while "foo.0x10" counts as a number and is then refused by parse_ipv4.
bool ends_in_number(std::string_view host) {
  auto parts = split_labels(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Tested apart from parse_ipv4_number because "09" is not valid octal yet still ends in a
  // number; without this such a host would pass as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_labels(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// Lower-case hex pieces, the first longest run of two or more zero pieces written "::".
std::string serialize_ipv6(const std::array<std::uint8_t, 16>& bytes) {
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  // Starting at length 1 keeps a single zero piece from being shortened, and start 8 is an index
  // the output loop never reaches.
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // A strict comparison keeps the first of two equally long runs.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before the run has already written its own colon, so only a run at the start
      // needs both: 1, six zeros, 1 gives "1:" then ":" then "1".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string piece;
    unsigned v = pieces[i];
    do {
      piece.insert(piece.begin(), kDigits[v & 0xf]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ":";
  }
  return out + "]";
}

std::optional<std::string> domain_to_ascii(const std::string& decoded) {
  bool ascii = std::all_of(decoded.begin(), decoded.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string domain;
  if (ascii) {
    domain = decoded;
  } else {
    // The GLib conversion expects UTF-8, and percent-decoding can produce arbitrary bytes.
    if (!g_utf8_validate(decoded.data(), static_cast<gssize>(decoded.size()), nullptr)) return std::nullopt;
    // GLib allocates the result, so it has to be released with g_free; null means the name has no
    // ASCII form.
    std::unique_ptr<gchar, decltype(&g_free)> converted(g_hostname_to_ascii(decoded.c_str()), &g_free);
    if (!converted) return std::nullopt;
    domain = converted.get();
  }
  std::transform(domain.begin(), domain.end(), domain.begin(), lower);
  return domain;
}

std::optional<std::string> parse_host(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return std::nullopt;
    std::string inner(text.substr(1, text.size() - 2));
    std::array<std::uint8_t, 16> bytes{};
    if (::inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1) return std::nullopt;
    return serialize_ipv6(bytes);
  }
  std::string decoded = percent_decode(text);
  // The conversion takes a C string and would stop at a zero byte, dropping the rest of the host.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  auto domain = domain_to_ascii(decoded);
  if (!domain || domain->empty()) return std::nullopt;
  // Checked on the final ASCII form, so a delimiter that appears only through decoding, such as
  // "%2F", is refused too.
  for (unsigned char c : *domain) {
    if (is_forbidden_domain_byte(c)) return std::nullopt;
  }
  // A host that ends in a number is either a valid IPv4 address or an error, never a domain.
  if (ends_in_number(*domain)) return parse_ipv4(*domain);
  return domain;
}

bool in_path_encode_set(unsigned char c) noexcept {
  if (c < 0x20 || c > 0x7E) return true;
  switch (c) {
    case ' ': case '"': case '#': case '<': case '>': case '?': case '`': case '{': case '}':
      return true;
    default:
      return false;
  }
}

// "%" is not in the encode set, so escapes already in the path stay as they are: "a%20b" is not
// encoded a second time.
std::string encode_segment(std::string_view segment) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    if (in_path_encode_set(c)) {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Dots count in their escaped form too, since this runs on segments whose escapes are not decoded.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// `rest` is empty or starts with a slash; backslashes count as slashes.
std::string normalize_path(std::string_view rest) {
  std::vector<std::string> segments;
  if (!rest.empty()) {
    rest.remove_prefix(1);
    while (true) {
      std::size_t end = rest.find_first_of("/\\");
      bool last = end == std::string_view::npos;
      std::string_view segment = rest.substr(0, end);
      if (is_double_dot(segment)) {
        // At the root there is nothing to remove, so extra ".." segments have no effect.
        if (!segments.empty()) segments.pop_back();
        // A final dot segment leaves an empty segment to keep the closing slash: "/a/b/.." drops
        // "b" and gives "/a/".
        if (last) segments.emplace_back();
      } else if (is_single_dot(segment)) {
        if (last) segments.emplace_back();
      } else {
        // Empty segments are kept, so "/a//b" retains both slashes.
        segments.push_back(encode_segment(segment));
      }
      if (last) break;
      rest.remove_prefix(end + 1);
    }
  }
  std::string path;
  for (const auto& s : segments) path += "/" + s;
  return path.empty() ? "/" : path;
}

// False when the text is not a port; `port` stays none for an empty text or 443.
bool parse_port(std::string_view text, std::optional<std::uint16_t>& port) {
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Stopping here keeps the value small enough that the next multiplication fits in 32 bits,
    // however many digits follow.
    if (value > 65535) return false;
  }
  // "0443" has the value 443 and so also counts as the default port.
  if (!text.empty() && value != kDefaultPort) port = static_cast<std::uint16_t>(value);
  return true;
}

std::optional<BaseUrl> parse(std::string_view raw) {
  std::string text;
  // Tabs and line breaks are dropped inside the text as well as at its ends. `text` must outlive
  // the views taken below; the returned BaseUrl owns its strings.
  for (char c : trim(raw)) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  std::string_view rest = text;

  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(rest[0])) return std::nullopt;
  if (!equals_ignoring_case(rest.substr(0, colon), "https")) return std::nullopt;
  rest.remove_prefix(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

  // Anything after "?" or "#" is a query or fragment, even an empty one.
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;

  std::size_t authority_end = rest.find_first_of("/\\");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    std::size_t sep = userinfo.find(':');
    std::string_view user = userinfo.substr(0, sep);
    std::string_view password = sep == std::string_view::npos ? std::string_view() : userinfo.substr(sep + 1);
    if (!user.empty() || !password.empty()) return std::nullopt;
    authority.remove_prefix(at + 1);
  }

  std::string_view host_text = authority;
  std::string_view port_text;
  bool bracket = false;
  // Colons within brackets belong to an IPv6 address: "[::1]:8443" splits after the bracket. A
  // second colon outside them lands in the port text and fails there.
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') bracket = true;
    if (authority[i] == ']') bracket = false;
    if (authority[i] == ':' && !bracket) {
      host_text = authority.substr(0, i);
      port_text = authority.substr(i + 1);
      break;
    }
  }

  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  std::optional<std::uint16_t> port;
  if (!parse_port(port_text, port)) return std::nullopt;
  return BaseUrl{std::move(*host), port, normalize_path(path)};
}

}  // namespace

// Takes the segment as literal text, so "%" is encoded too, unlike in encode_segment: "50%"
// becomes "50%25" and "a/b" becomes "a%2Fb", which stays one segment.
std::string encode_path_segment(std::string_view segment) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (in_path_encode_set(c) || c == '/' || c == '%' || c == '\\') {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string BaseUrl::text() const {
  std::string out = "https://" + host;
  if (port) out += ":" + std::to_string(*port);
  // No separator is added because the path brings its own leading slash.
  return out + path;
}

Result<BaseUrl> parse_upload_base_url(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return fail(codes::kInvalidArgument, kInvalidBaseUrlMessage);
  return std::move(*parsed);
}

}  // namespace kestrova::upload
