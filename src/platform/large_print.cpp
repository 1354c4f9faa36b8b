#include "platform/large_print.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <regex>

#include "platform/number_doubt.h"
#include "platform/number_reread.h"

namespace kestrova::platform {
namespace {

// Large print: taller than half the page's glyph pieces by this much (a proof's large print can
// be a third of its glyphs).
constexpr double kLargeShare = 1.3;
// A number's row: two letters, a hyphen and eight digits, some joined or split by blur.
constexpr int kLeastRowGlyphs = 6, kMostRowGlyphs = 20;
constexpr double kLeastRowAspect = 3, kMostRowAspect = 16;
// The row read at this height, then at another sampling for the second reading.
constexpr double kRowHeight = 56;
constexpr double kSecondScale = 1.5;

struct Piece {
  int x, y, w, h;
};

// The print's pieces of a glyph's height (bars, codes and page edges left out); blur joins the
// glyphs of bold print, so a piece may be several glyphs wide.
std::vector<Piece> print_pieces(PIX* binary) {
  std::vector<Piece> pieces;
  BOXA* boxes = pixConnCompBB(binary, 8);
  if (boxes == nullptr) return pieces;
  int limit = pixGetHeight(binary) / 8;
  for (int i = 0; i < boxaGetCount(boxes); ++i) {
    Piece p{};
    boxaGetBoxGeometry(boxes, i, &p.x, &p.y, &p.w, &p.h);
    if (p.h >= 6 && p.h <= limit && p.w * 4 >= p.h && p.w <= 8 * p.h) pieces.push_back(p);
  }
  boxaDestroy(&boxes);
  return pieces;
}

// How many glyphs a piece holds, by its width.
int glyphs_in(const Piece& p) { return std::max(1, static_cast<int>(p.w / (0.6 * p.h) + 0.5)); }

std::optional<std::string> read_row(tesseract::TessBaseAPI& api, ReadingBudget& budget, PIX* grey, const PrintRow& row,
                                    double scale) {
  return read_line_alone(api, budget, grey, row.x, row.y, row.width, row.height, row.pad, scale);
}

}  // namespace

std::vector<PrintRow> large_print_rows(PIX* binary, int most) {
  std::vector<Piece> pieces = print_pieces(binary);
  std::vector<PrintRow> rows;
  if (pieces.size() < 8) return rows;
  std::vector<int> heights;
  for (const Piece& p : pieces)
    if (p.w <= 2 * p.h) heights.push_back(p.h);
  if (heights.size() < 8) return rows;
  auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), middle, heights.end());
  double least = kLargeShare * *middle;
  std::vector<Piece> large;
  for (const Piece& p : pieces)
    if (p.h >= least) large.push_back(p);
  std::sort(large.begin(), large.end(), [](const Piece& a, const Piece& b) { return a.x < b.x; });
  // Pieces join a row when they overlap it by half their height and lie near its right end.
  for (const Piece& p : large) {
    auto joins = [&](const PrintRow& row) {
      int overlap = std::min(row.y + row.height, p.y + p.h) - std::max(row.y, p.y);
      return overlap * 2 >= std::min(row.height, p.h) && p.x - (row.x + row.width) <= 2 * std::max(row.height, p.h);
    };
    auto row = std::find_if(rows.begin(), rows.end(), joins);
    if (row == rows.end()) {
      rows.push_back({p.x, p.y, p.w, p.h, glyphs_in(p), 0, {}});
      continue;
    }
    int right = std::max(row->x + row->width, p.x + p.w), bottom = std::max(row->y + row->height, p.y + p.h);
    row->x = std::min(row->x, p.x), row->y = std::min(row->y, p.y);
    row->width = right - row->x, row->height = bottom - row->y, row->glyphs += glyphs_in(p);
  }
  std::erase_if(rows, [](const PrintRow& row) {
    double aspect = double(row.width) / std::max(1, row.height);
    return row.glyphs < kLeastRowGlyphs || row.glyphs > kMostRowGlyphs || aspect < kLeastRowAspect ||
           aspect > kMostRowAspect;
  });
  std::sort(rows.begin(), rows.end(), [](const PrintRow& a, const PrintRow& b) { return a.y < b.y; });
  if (rows.size() > static_cast<std::size_t>(most)) rows.resize(static_cast<std::size_t>(most));
  for (PrintRow& row : rows) row.pad = row.height / 2;
  return rows;
}

std::optional<std::string> number_begun_in(const std::string& line) {
  // Two letters and a hyphen before a digit; two letters of which one was read as a digit ("P5",
  // never two digits: "02-" begins a telephone number) and a hyphen before eight digits; or the
  // hyphen (or the tilde or dash it is read as) and eight digits of a number whose letters the
  // page's threshold lost or read as a sign and one letter ("$S-").
  static const std::regex begun(
      "(^|[^A-Za-z0-9])(([A-Z]{2})-[0-9]|([A-Z][0-9]|[0-9][A-Z])-[0-9]{8}($|[^0-9])|"
      "[A-Za-z]?(-|~|\xE2\x80\x93|\xE2\x80\x94)[0-9]{8}($|[^0-9]))");
  std::smatch match;
  if (!invoice_number_runs(line).empty() || !std::regex_search(line, match, begun)) return std::nullopt;
  return match[3].str();
}

std::vector<PrintRow> begun_number_rows(tesseract::TessBaseAPI& api) {
  // Tesseract's line box holds the line's ascenders and descenders already.
  constexpr int kLineBoxPadShare = 10;
  constexpr int kLostLettersWidthShare = 180;  // two capitals, in hundredths of the line's height
  std::vector<PrintRow> rows;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return rows;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (!text) continue;
    std::optional<std::string> letters = number_begun_in(text.get());
    if (!letters) continue;
    int left, top, right, bottom;
    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
    int height = bottom - top;
    // Letters the page's threshold lost are outside its line box, on the left.
    if (letters->empty()) left = std::max(0, left - height * kLostLettersWidthShare / 100);
    rows.push_back({left, top, right - left, height, 0, height / kLineBoxPadShare, *letters});
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return rows;
}

std::string read_large_print_numbers(tesseract::TessBaseAPI& api, ReadingBudget& budget, PIX* grey,
                                     const std::vector<PrintRow>& rows) {
  std::string lines;
  api.SetVariable("tessedit_char_whitelist", kNumberSymbols);
  for (const PrintRow& row : rows) {
    double scale = std::clamp(kRowHeight / std::max(1, row.height), 0.5, 4.0);
    std::optional<std::string> first = read_row(api, budget, grey, row, scale);
    if (!first) break;
    std::vector<NumberRun> found = invoice_number_runs(*first);
    if (found.empty()) continue;
    std::optional<std::string> second_row = read_row(api, budget, grey, row, scale * kSecondScale);
    std::vector<NumberRun> again = second_row ? invoice_number_runs(*second_row) : std::vector<NumberRun>();
    // No second number: nothing confirms the first, so every letter and digit stays doubted.
    std::string second = again.empty() ? std::string(found.front().characters.size(), '?') : again.front().characters;
    const std::string& chars = found.front().characters;
    std::string line;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      if (i == 2) line += '-';
      bool shown_otherwise = i < row.letters.size() && row.letters[i] != chars[i];
      if (i < second.size() && second[i] == chars[i] && !shown_otherwise) line += chars[i];
      else line += kDoubtMark;
    }
    lines += line + '\n';
  }
  api.SetVariable("tessedit_char_whitelist", "");
  api.Clear();
  return lines;
}

std::string unread_number_line() {
  std::string line;
  for (int i = 0; i < 10; ++i) {
    if (i == 2) line += '-';
    line += kDoubtMark;
  }
  return line + '\n';
}

}  // namespace kestrova::platform
