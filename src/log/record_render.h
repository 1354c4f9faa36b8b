#pragma once
// One readable console line per log record: local time, level, source, a summary of
// event, stage and phase, and the details that the record carries.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "log/display_record.h"
#include "log/log_output.h"

namespace kestrova::log {

struct RenderOptions {
  bool detailed = false;  // show what the concise log hides, as DEBUG
  bool colour = false;    // ANSI colours
  bool raw = false;       // copy the stored bytes unchanged
};

// "IPC commit_receipt_metadata done", "APPLICATION start: native_bootstrap", ...
std::string display_summary(const DisplayRecord& record);

// " (op=ui-42, duration=12.50ms, ...)" or empty. With colour, highlighted OCR text is set
// off in the terminal's default colour inside the grey details.
std::string display_details(const DisplayRecord& record, bool colour);

// The record's whole line with its line feed; none when it is hidden and not detailed.
std::optional<std::string> format_display_line(const DisplayRecord& record, const RenderOptions& options);

// Prints the record's line in one write, or nothing.
std::error_code render_display_record(const DisplayRecord& record, const RenderOptions& options, LogOutput& output);

// A line of the viewer itself: "<now> [WARN] viewer LOG <text>".
std::error_code print_viewer_warning(std::string_view text, bool colour, LogOutput& output);

}  // namespace kestrova::log
