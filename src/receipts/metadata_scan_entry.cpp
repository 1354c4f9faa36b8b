/*
 * Decides which file names are receipt sidecars and turns a path and its content into compact JSON
 * of a size known beforehand. One template, put_entry, runs over two sinks: the first pass counts
 * bytes while checking UTF-8 and the budget, the second writes into a buffer reserved at that
 * count. Both passes share the escaping code, so a change to it reaches the count and the text
 * alike.
 */
#include "receipts/metadata_scan_entry.h"

#include <array>
#include <new>

#include "core/text.h"
#include "core/utf8.h"
#include "receipts/metadata_scan_limits.h"

namespace kestrova::receipts {
namespace {

constexpr std::string_view kSidecarSuffixes[] = {".jpg.json", ".png.json"};
// Both suffixes are nine bytes long, so a file named just ".jpg.json" still counts as a sidecar.
constexpr std::size_t kMinSidecarNameBytes = 9;

// Counts bytes and refuses any that would pass the budget; the count is the pass that checks
// the text is well-formed UTF-8.
class CountingSink {
 public:
  static constexpr bool kChecksUtf8 = true;
  explicit CountingSink(std::uint64_t budget) : budget_(budget) {}
  bool put(std::string_view bytes) {
    // count_ never passes budget_, so the subtraction cannot wrap, whereas adding the sizes first
    // could. With a budget of 10 and 8 counted, 2 more bytes fit and 3 are refused.
    if (bytes.size() > budget_ - count_) return false;
    count_ += bytes.size();
    return true;
  }
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t budget_;
  std::uint64_t count_ = 0;
};

// Appends into a buffer reserved beforehand and refuses to go past its planned size; it writes
// only what its count has checked.
class FixedSink {
 public:
  static constexpr bool kChecksUtf8 = false;
  FixedSink(std::string& out, std::size_t limit) : out_(out), limit_(limit) {}
  bool put(std::string_view bytes) {
    // Needs out_ to start no longer than limit_, or the subtraction would wrap;
    // serialize_scan_entry hands in an empty string.
    if (bytes.size() > limit_ - out_.size()) return false;
    out_.append(bytes);
    return true;
  }

 private:
  std::string& out_;
  std::size_t limit_;
};

// The escapes of a JSON dump: the short forms, \u00xx (lower-case) for the other control
// characters, everything else as it is. Text that is not well-formed UTF-8 is refused, so
// what is written is always JSON that an answer may carry as it is.
template <class Sink>
bool put_json_string(Sink& sink, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (!sink.put("\"")) return false;
  // Start of the stretch not yet written. Plain bytes are only stepped over and reach the sink
  // together, at the next escape or at the end.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if constexpr (Sink::kChecksUtf8) {
        const Utf8Char decoded = decode_utf8(text, i);
        if (!decoded.valid) return false;
        // The loop's own ++i makes the last step: a three-byte character at 5 sets i to 7 here,
        // and the next round starts at 8.
        i += decoded.length - 1;
      }
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    std::array<char, 6> escaped{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    std::string_view escape(escaped.data(), escaped.size());
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\b': escape = "\\b"; break;
      case '\f': escape = "\\f"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      default: break;
    }
    if (!sink.put(text.substr(run, i - run)) || !sink.put(escape)) return false;
    run = i + 1;
  }
  return sink.put(text.substr(run)) && sink.put("\"");
}

template <class Sink>
bool put_entry(Sink& sink, std::string_view path, std::string_view content) {
  return sink.put("{\"path\":") && put_json_string(sink, path) && sink.put(",\"content\":") &&
         put_json_string(sink, content) && sink.put("}");
}

}  // namespace

SidecarNameKind classify_sidecar_name(std::string_view name) {
  if (!is_valid_utf8(name)) return SidecarNameKind::NotUnicode;
  if (name.size() < kMinSidecarNameBytes) return SidecarNameKind::Other;
  bool sidecar = false;
  for (std::string_view suffix : kSidecarSuffixes) sidecar = sidecar || name.ends_with(suffix);
  if (!sidecar) return SidecarNameKind::Other;
  // A backslash matters only in a name with a sidecar suffix, where it makes sidecar_file_name
  // fail; in other names it is passed over as Other.
  return name.find('\\') == std::string_view::npos ? SidecarNameKind::Sidecar : SidecarNameKind::SidecarWithBackslash;
}

Result<std::optional<std::string_view>> sidecar_file_name(std::string_view name) {
  switch (classify_sidecar_name(name)) {
    case SidecarNameKind::Sidecar:
      return std::optional<std::string_view>(name);
    case SidecarNameKind::Other:
      return std::optional<std::string_view>();
    case SidecarNameKind::NotUnicode:
    case SidecarNameKind::SidecarWithBackslash:
      break;
  }
  return scan_incomplete();
}

std::optional<std::uint64_t> scan_entry_json_length(std::string_view path, std::string_view content,
                                                    std::uint64_t budget) {
  CountingSink counter(budget);
  // For path "a" and content "b" the parts are 8 + 3 + 11 + 3 + 1 = 26 bytes, so a budget of 25
  // gives none.
  if (!put_entry(counter, path, content)) return std::nullopt;
  return counter.count();
}

std::optional<std::uint64_t> scan_entry_json_length(const ReceiptSidecarEntry& entry, std::uint64_t budget) {
  return scan_entry_json_length(entry.path, entry.content, budget);
}

Result<std::string> serialize_scan_entry(const ReceiptSidecarEntry& entry, std::uint64_t budget) {
  if (!is_valid_utf8(entry.path)) return scan_incomplete();
  auto length = scan_entry_json_length(entry, budget);
  // The count gives none both for a passed budget and for malformed text. The path was checked
  // above, so testing the content tells the two apart; content that is too long and malformed is
  // incomplete.
  if (!length) return is_valid_utf8(entry.content) ? folder_data_limit_reached() : scan_incomplete();
  std::string json;
  try {
    json.reserve(static_cast<std::size_t>(*length));
  } catch (const std::bad_alloc&) {
    return scan_incomplete();
  } catch (const std::length_error&) {
    return scan_incomplete();
  }
  FixedSink writer(json, static_cast<std::size_t>(*length));
  // The sink refuses only what goes past the limit, so the size is compared as well to catch a
  // text that came out shorter.
  if (!put_entry(writer, entry.path, entry.content) || json.size() != *length) return scan_incomplete();
  return json;
}

}  // namespace kestrova::receipts
