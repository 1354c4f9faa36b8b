/*
 * Builds one readable line per log record. format_display_line collects time, level, source,
 * summary and details from the helpers and joins them, plain or with ANSI colours;
 * render_display_record hands the result to the output. Details are gathered as separate strings
 * and joined at the end, so each helper can leave out what is absent or invalid. Identifiers go
 * through displayable_identifier and free text through quote_log_text before they are shown.
 */
#include "log/record_render.h"

#include <cmath>

#include "log/emit.h"
#include "log/log_text.h"
#include "log/log_time.h"

namespace kestrova::log {
namespace {

constexpr std::string_view kEsc = "\x1b";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kGrey = "\x1b[90m";
// Code 39 resets the foreground colour alone, while code 0 in kReset clears all attributes.
constexpr std::string_view kDefaultColour = "\x1b[39m";

// `colour` is the bare ANSI number, because format_display_line uses it twice: once with bold for
// the level and once without.
struct Level {
  std::string_view word;
  std::string_view colour;
};

// The order matters: `hidden` is tested first, so even a hidden failure is shown as DEBUG. Phases
// not named here, such as "start", become INFO.
Level level_of(const DisplayRecord& record, bool hidden) {
  const std::string& phase = record.event.phase;
  if (hidden) return {"DEBUG", "90"};
  if (phase == "failure") return {"ERROR", "31"};
  if (phase == "slow" || phase == "timeout" || phase == "stalled" || phase == "dropped") return {"WARN", "33"};
  if (phase == "success" || phase == "recovered") return {"SUCCESS", "32"};
  return {"INFO", "36"};
}

// Prefers the numeric timestamp and falls back to the text one when the number is absent or cannot
// be formatted; if both fail, the fixed placeholder is used.
std::string display_time(const DisplayRecord& record) {
  if (record.timestampMs) {
    if (auto text = format_local_time(*record.timestampMs)) return *text;
  }
  if (record.timestamp) {
    if (auto ms = parse_rfc3339_ms(*record.timestamp)) {
      if (auto text = format_local_time(*ms)) return *text;
    }
  }
  return std::string(kNoDisplayTime);
}

// Changes only a to z, whatever the locale, so the bytes of multibyte characters stay as they are.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Rejects NaN, infinities and negative numbers, so that such values are left out of the line and
// not printed.
bool counts(double value) { return std::isfinite(value) && value >= 0.0; }

// The first entry with the name decides; if its value does not count, later entries of the same
// name are not tried.
std::optional<double> counted_metric(const Metrics& metrics, std::string_view name) {
  for (const auto& [key, value] : metrics.entries()) {
    if (key == name) return counts(value) ? std::optional<double>(value) : std::nullopt;
  }
  return std::nullopt;
}

void add_metric_details(const Metrics& metrics, std::vector<std::string>& details) {
  // With stableCount 3 and targetStableCount 5 this adds "stable=3/5"; without a usable target it
  // adds "stable=3", and without a usable count nothing, even if the target is there.
  auto pair_entry = [&](std::string_view label, std::string_view name, std::string_view target) {
    auto value = counted_metric(metrics, name);
    if (!value) return;
    std::string text = std::string(label) + "=" + rounded_whole(*value);
    if (auto goal = counted_metric(metrics, target)) text += "/" + rounded_whole(*goal);
    details.push_back(std::move(text));
  };
  pair_entry("stable", "stableCount", "targetStableCount");
  pair_entry("frames", "receiptConsecutiveFrames", "receiptTargetFrames");

  // Follows the order of kMetricNames and not that of the record, so lines keep a fixed order and
  // a metric outside the list is not shown.
  for (std::string_view name : kMetricNames) {
    // The two pairs above have already dealt with these names.
    if (name == "stableCount" || name == "targetStableCount" || name == "receiptConsecutiveFrames" ||
        name == "receiptTargetFrames") {
      continue;
    }
    auto value = counted_metric(metrics, name);
    if (!value) continue;
    // A fraction from 0 to 1: 0.875 becomes "confidence=87.50%", and a value above 1 is left out.
    if (name == "confidence") {
      if (*value <= 1.0) details.push_back("confidence=" + fixed_decimals(*value * 100.0, 2) + "%");
    } else if (name == "cooldownRemainingMs") {
      details.push_back("cooldown=" + rounded_whole(*value) + "ms");
    } else if (name == "lagMs" || name == "queueWaitMs" || name == "elapsedMs") {
      // Drops the trailing "Ms", since the unit follows the number: lagMs is shown as "lag=...ms".
      std::string label(name.substr(0, name.size() - 2));
      details.push_back(label + "=" + fixed_decimals(*value, 2) + "ms");
    } else {
      details.push_back(std::string(name) + "=" + trimmed_four_decimals(*value));
    }
  }
}

// The quoted text with its highlighted ranges in the terminal's default colour; the
// surrounding details are grey.
std::string highlighted_text(const OcrResult& ocr) {
  // Quotes each piece by itself and strips the outer quote marks, so the pieces are escaped as
  // whole text would be and share a single pair of quotes.
  auto inner = [](std::string_view piece) {
    std::string quoted = quote_log_text(piece);
    return quoted.substr(1, quoted.size() - 2);
  };
  std::string out = "\"";
  std::size_t cursor = 0;
  for (const TextHighlight& highlight : ocr.highlights) {
    // Highlights count UTF-16 units while the text is UTF-8. In "é5" the range 1 to 2 becomes
    // bytes 2 to 3, because "é" takes two bytes, and so covers the "5".
    auto start = utf16_to_byte_offset(ocr.text, highlight.start);
    auto end = utf16_to_byte_offset(ocr.text, highlight.end);
    // Ranges must be in ascending order and must not overlap, and their ends must convert to byte
    // offsets. One bad range discards the partial result and gives the whole text without
    // highlights.
    if (!start || !end || *start < cursor || *end < *start) return quote_log_text(ocr.text);
    std::string_view text(ocr.text);
    out += inner(text.substr(cursor, *start - cursor));
    out += kDefaultColour;
    out += inner(text.substr(*start, *end - *start));
    // Back to grey, because display_details' text stands in the grey part of the line.
    out += kGrey;
    cursor = *end;
  }
  out += inner(std::string_view(ocr.text).substr(cursor));
  out += "\"";
  return out;
}

void add_ocr_details(const OcrResult& ocr, bool colour, std::vector<std::string>& details) {
  details.push_back("engine=" + ocr.engine);
  details.push_back("confidence=" + fixed_decimals(ocr.confidence * 100.0, 2) + "%");
  // The count found against the minimum: 12 characters with a minimum of 5 give "chars=12/5".
  details.push_back("chars=" + std::to_string(ocr.characterCount) + "/" + shortest_decimal(ocr.minChars));
  details.push_back("category=" + std::string(category_label(ocr.category)));
  if (ocr.part && ocr.parts) details.push_back("part=" + std::to_string(*ocr.part) + "/" + std::to_string(*ocr.parts));
  details.push_back("text=" + (colour && !ocr.highlights.empty() ? highlighted_text(ocr) : quote_log_text(ocr.text)));
}

void add_classification_details(const Classification& c, std::vector<std::string>& details) {
  details.push_back("rule=" + c.rule);
  details.push_back("category=" + std::string(category_label(c.category)));
  std::string joined;
  for (const std::string& label : condition_label_list(c.conditions, c)) {
    // Joined with "; " because ", " already separates one detail from the next.
    if (!joined.empty()) joined += "; ";
    joined += label;
  }
  details.push_back("conditions=" + joined);
}

}  // namespace

// "start" and "info" put the stage after a colon, while the other phases follow the label and
// stage with a closing word. An event name that cannot be displayed becomes "UNKNOWN", and an
// unusable stage is left out.
std::string display_summary(const DisplayRecord& record) {
  const Event& event = record.event;
  const std::string label = upper_ascii(displayable_identifier(event.event).value_or("unknown"));
  const auto stage = displayable_identifier(event.stage);
  const std::string head = stage ? label + " " + std::string(*stage) : label;
  const std::string& phase = event.phase;

  if (phase == "start") return stage ? label + " start: " + std::string(*stage) : label + " start";
  if (phase == "info") return stage ? label + ": " + std::string(*stage) : label;
  if (phase == "success") {
    const std::string_view st = stage.value_or("");
    // These stages already name the outcome, so the line reads "FRAMING locked" and not "FRAMING
    // locked done".
    const bool bare = (event.event == "auto_capture" && st == "ready") ||
                      (event.event == "framing" && st == "locked") || (event.event == "capture" && st == "saved");
    return bare ? head : head + " done";
  }
  if (phase == "failure") return head + " failed";
  if (phase == "timeout") return head + " timed out";
  if (phase == "stalled") return head + " stalled";
  if (phase == "dropped") return head + " dropped";
  if (phase == "slow") return head + " slow";
  if (phase == "recovered") return head + " recovered";
  // A phase not handled above is shown by its own name if it is displayable;
  // displayable_identifier is given an optional here, as for the other fields.
  std::optional<std::string> phase_text(phase);
  return head + " " + std::string(displayable_identifier(phase_text).value_or("unknown"));
}

std::string display_details(const DisplayRecord& record, bool colour) {
  const Event& event = record.event;
  std::vector<std::string> details;
  if (auto op = displayable_identifier(event.operationId)) details.push_back("op=" + std::string(*op));
  if (event.durationMs && counts(*event.durationMs)) {
    // A heartbeat carries its lag in durationMs, hence the other label.
    details.push_back((event.event == "heartbeat" ? "lag=" : "duration=") + fixed_decimals(*event.durationMs, 2) +
                      "ms");
  }
  if (auto code = displayable_identifier(event.errorCode)) details.push_back("error=" + std::string(*code));
  if (event.queueDepth) details.push_back("queue=" + std::to_string(*event.queueDepth));
  if (event.trigger && is_valid_trigger(event.trigger)) details.push_back("trigger=" + *event.trigger);
  if (auto reason = displayable_identifier(event.reason)) details.push_back("reason=" + std::string(*reason));
  if (event.metrics) add_metric_details(*event.metrics, details);
  // An OCR, classification or upload section that fails its own check is left out whole, while the
  // rest of the record is still shown.
  if (event.ocr && event.ocr->is_valid()) add_ocr_details(*event.ocr, colour, details);
  if (event.classification && event.classification->is_valid()) {
    add_classification_details(*event.classification, details);
  }
  if (event.upload && event.upload->is_valid()) {
    details.push_back("fileName=" + quote_log_text(event.upload->fileName));
    if (event.upload->invoiceNumber) {
      details.push_back("invoiceNumber=" + quote_log_text(*event.upload->invoiceNumber));
    }
  }

  // Without this the line would end in an empty " ()". The leading space belongs to the details,
  // so the caller adds none.
  if (details.empty()) return {};
  std::string out = " (";
  for (std::size_t i = 0; i < details.size(); ++i) {
    if (i > 0) out += ", ";
    out += details[i];
  }
  out += ")";
  return out;
}

std::optional<std::string> format_display_line(const DisplayRecord& record, const RenderOptions& options) {
  const Event& event = record.event;
  // The stored detail flag takes part in this test, so a record marked hidden when it was written
  // can be recognised here.
  const bool hidden = hidden_in_concise_log(event.event, event.phase, event.stage, event.detail);
  if (hidden && !options.detailed) return std::nullopt;

  const std::string time = display_time(record);
  const Level level = level_of(record, hidden);
  const std::string_view source = displayable_identifier(record.source).value_or("unknown");
  const std::string summary = display_summary(record);
  const std::string details = display_details(record, options.colour);

  std::string line;
  // The extra 64 bytes allow for level, source and colour codes; a longer line merely grows the
  // string.
  line.reserve(time.size() + summary.size() + details.size() + 64);
  if (!options.colour) {
    line += time;
    line += " [";
    line += level.word;
    line += "] ";
    line += source;
    line += " ";
    line += summary;
    line += details;
  } else {
    line += kGrey;
    line += time;
    line += kReset;
    line += " ";
    // For an ERROR this gives bold red for "[ERROR]", a reset, then plain red for source and
    // summary. The reset is needed to end the bold.
    line += kEsc;
    line += "[1;";
    line += level.colour;
    line += "m[";
    line += level.word;
    line += "]";
    line += kReset;
    line += " ";
    line += kEsc;
    line += "[";
    line += level.colour;
    line += "m";
    line += source;
    line += " ";
    line += summary;
    line += kReset;
    // highlighted_text returns to this grey after each highlight, so the two must stay the same
    // colour.
    line += kGrey;
    line += details;
    line += kReset;
  }
  line += "\n";
  return line;
}

std::error_code render_display_record(const DisplayRecord& record, const RenderOptions& options, LogOutput& output) {
  auto line = format_display_line(record, options);
  // A hidden record is a success with nothing written, not an error.
  if (!line) return {};
  return output.write(*line);
}

// The line is put together first and goes out in a single write; `text` is inserted as given,
// without quoting.
std::error_code print_viewer_warning(std::string_view text, bool colour, LogOutput& output) {
  std::string line = current_local_time();
  if (colour) {
    line = std::string(kGrey) + line + std::string(kReset) + " \x1b[1;33m[WARN]" + std::string(kReset) +
           " \x1b[33mviewer LOG " + std::string(text) + std::string(kReset);
  } else {
    line += " [WARN] viewer LOG ";
    line += text;
  }
  line += "\n";
  return output.write(line);
}

}  // namespace kestrova::log
