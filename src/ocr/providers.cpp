/*
 * Turns a comma-separated provider list into the names a build offers, and reduces a PaddleOCR
 * diagnostic text to an event's kind and stage.
 */
#include "ocr/providers.h"

#include "log/emit.h"

namespace kestrova::ocr {

std::vector<std::string> included_ocr_providers(std::string_view build_list) {
  std::vector<std::string> out;
  bool english_added = false;
  std::size_t start = 0;
  // Empty pieces are dropped, so "a,,b" gives a, b and none. The last piece takes the list's size
  // as its comma, which moves start past the size and ends the loop.
  while (start <= build_list.size()) {
    std::size_t comma = build_list.find(',', start);
    if (comma == std::string_view::npos) comma = build_list.size();
    std::string_view piece = build_list.substr(start, comma - start);
    if (!piece.empty()) {
      out.emplace_back(piece);
      if (piece == "windows-media-ocr" && !english_added) {
        out.emplace_back("windows-media-ocr-english");
        english_added = true;
      }
    }
    start = comma + 1;
  }
  out.emplace_back("none");
  return out;
}

std::vector<std::string> included_ocr_providers() { return included_ocr_providers(KESTROVA_OCR_PROVIDERS); }

void log_paddle_diagnostic(std::string_view text) {
  auto contains = [&](std::string_view word) { return text.find(word) != std::string_view::npos; };
  log::Event event("paddle", contains("FAILED") ? "failure" : "info");
  // The first match wins: a text with both handshake and spawn counts as handshake.
  event.stage = contains("handshake") ? "handshake"
                : contains("spawn")   ? "spawn"
                : contains("mutex")   ? "mutex"
                                      : "discovery";
  log::emit_event(std::move(event));
}

}  // namespace kestrova::ocr
