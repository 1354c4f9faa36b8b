#include "platform/large_print.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <regex>

#include "platform/number_doubt.h"
#include "platform/number_reread.h"

namespace kestrova::platform {
namespace {

// Large print: taller than half the page's glyph pieces by this much (a proof's large print can
// be a third of its glyphs, and more than half of them once its code's modules count among them).
constexpr double kLargeShare = 1.15;
// A number's row: two letters, a hyphen and eight digits, some joined or split by blur.
constexpr int kLeastRowGlyphs = 6, kMostRowGlyphs = 20;
constexpr double kLeastRowAspect = 3, kMostRowAspect = 16;
// Pieces join a row across a gap of this many heights, or of more when they stand in its line.
constexpr int kMostGap = 2, kMostGapInLine = 4;
// The row read at this height, then at other samplings for the second reading.
constexpr double kRowHeight = 56;
constexpr double kSecondScale = 1.5, kThirdScale = 0.75;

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

// How the engine sets a row's threshold: one for the whole row, or one per tile of it (glare
// that lightens part of a row leaves that part's print lighter than the rest's paper).
enum class RowThreshold { Whole, Tiled };

// A row as read alone; `letters_guessed` when a number's letters in it were parted from letters
// joined to them and do not lie as a number's letters do.
struct RowReading {
  std::string text;
  bool letters_guessed = false;
};

// Whether the engine's last reading holds a number whose two letters before its hyphen span far
// more than two letters would: a number's letters and the hyphen's gap are about two and a half of
// its digits wide. A label's glyph read as one of them, or two letters blurred into one, makes
// more than four.
bool number_letters_too_wide(tesseract::TessBaseAPI& api) {
  constexpr double kMostLetterDigits = 4;
  struct Symbol {
    char c;
    int left, right;
  };
  std::vector<Symbol> symbols;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return false;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_SYMBOL));
    int left, top, right, bottom;
    if (text && text[0] != '\0' && text[1] == '\0' && it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom))
      symbols.push_back({text[0], left, right});
  } while (it->Next(tesseract::RIL_SYMBOL));
  auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i + 11 <= symbols.size(); ++i) {
    if (!letter(symbols[i].c) || !letter(symbols[i + 1].c) || symbols[i + 2].c != '-') continue;
    if (!std::all_of(symbols.begin() + i + 3, symbols.begin() + i + 11, [&](const Symbol& s) { return digit(s.c); })) continue;
    double pitch = (symbols[i + 10].right - symbols[i + 3].left) / 8.0;
    return pitch > 0 && symbols[i + 2].left - symbols[i].left > kMostLetterDigits * pitch;
  }
  return false;
}

// A row is read under the number's letters and digits only, so the colon or the last glyph of a
// label just before the number is read as letters or digits joined to its two ("EUN-01400856");
// the two next to the hyphen are taken for the number's. Where blur lost one of them, the label's
// last glyph takes its place ("FOREG-66717773" for "字軌號碼：GH-66717773"): such letters are guessed.
std::optional<RowReading> read_row(tesseract::TessBaseAPI& api, ReadingBudget& budget, PIX* grey, const PrintRow& row,
                                   double scale, RowThreshold threshold) {
  static const std::regex joined_letters("[A-Z0-9]+([A-Z]{2}-[0-9]{8})");
  // Tesseract's thresholding_method: 0 its own Otsu over the image, 1 Leptonica's tiled Otsu.
  if (threshold == RowThreshold::Tiled) api.SetVariable("thresholding_method", "1");
  std::optional<LineReading> line = read_line_alone(api, budget, grey, row.x, row.y, row.width, row.height, row.pad, scale);
  if (threshold == RowThreshold::Tiled) api.SetVariable("thresholding_method", "0");
  if (!line) return std::nullopt;
  std::string parted = std::regex_replace(line->text, joined_letters, " $1");
  bool guessed = parted != line->text && number_letters_too_wide(api);
  return RowReading{std::move(parted), guessed};
}

// A row read as the beginning of a number ("-21420675", "AM-894275"): glare washed some of its
// letters or digits out of the pieces or the line its box was taken from. The row with room on
// the left for two letters its reading did not show and on the right for a whole number.
std::optional<PrintRow> widened_for_number(const PrintRow& row, const std::string& read, int page_width) {
  constexpr int kLettersWidthShare = 250;  // two capitals and a hyphen, in hundredths of the height
  constexpr int kNumberWidthShare = 700;   // two letters, a hyphen and eight digits
  std::optional<std::string> letters = number_begun_in(read);
  if (!letters) return std::nullopt;
  PrintRow wider = row;
  if (letters->empty()) wider.x = std::max(0, row.x - row.height * kLettersWidthShare / 100);
  int right = std::max(row.x + row.width, wider.x + row.height * kNumberWidthShare / 100);
  wider.width = std::min(page_width, right) - wider.x;
  if (wider.x == row.x && wider.width == row.width) return std::nullopt;
  return wider;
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
  // Pieces join a row when they overlap its last piece by half their height and lie near its
  // right end: a slanting or bowed line's box grows taller than its glyphs along it, and would
  // take in the lines above and below.
  std::vector<Piece> ends;  // each row's last piece
  for (const Piece& p : large) {
    auto joins = [&](const Piece& end) {
      int overlap = std::min(end.y + end.h, p.y + p.h) - std::max(end.y, p.y);
      int gap = p.x - (end.x + end.w), tallest = std::max(end.h, p.h);
      // Glare over a number washes its middle out of the pieces: a piece standing in the row's
      // own line (of its height, three quarters overlapped) joins it across a wider gap.
      if (overlap * 4 >= 3 * tallest && gap <= kMostGapInLine * tallest) return true;
      return overlap * 2 >= std::min(end.h, p.h) && gap <= kMostGap * tallest;
    };
    auto end = std::find_if(ends.begin(), ends.end(), joins);
    if (end == ends.end()) {
      rows.push_back({p.x, p.y, p.w, p.h, glyphs_in(p), 0, {}});
      ends.push_back(p);
      continue;
    }
    PrintRow* row = &rows[static_cast<std::size_t>(end - ends.begin())];
    int right = std::max(row->x + row->width, p.x + p.w), bottom = std::max(row->y + row->height, p.y + p.h);
    row->x = std::min(row->x, p.x), row->y = std::min(row->y, p.y);
    row->width = right - row->x, row->height = bottom - row->y, row->glyphs += glyphs_in(p);
    if (p.x + p.w >= end->x + end->w) *end = p;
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
  if (!invoice_number_runs(line).empty()) return std::nullopt;
  // Two letters and a hyphen before a digit, a space or the line's end: glare or a slant washed
  // out or scrambled some of its digits, or all of them.
  static const std::regex letters_begun("(^|[^A-Za-z0-9])([A-Z]{2})-([0-9]|\\s|$)");
  std::smatch match;
  if (std::regex_search(line, match, letters_begun)) return match[2].str();
  // The hyphen (or the tilde or dash it is read as) and eight digits, behind what the number's
  // letters were read as: nothing (lost to the threshold), a sign, or letters and digits of which
  // one at least is a letter ("P5", "0D6", "jiN"). Two digits alone begin a telephone number.
  static const std::regex digits_begun("([A-Za-z0-9]*)(-|~|\xE2\x80\x93|\xE2\x80\x94)[0-9]{8}($|[^0-9])");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), digits_begun); it != std::sregex_iterator(); ++it) {
    std::string before = (*it)[1].str();
    if (before.empty() || std::any_of(before.begin(), before.end(), [](unsigned char c) { return std::isalpha(c); })) {
      return std::string();
    }
  }
  return std::nullopt;
}

std::vector<PrintRow> begun_number_rows(tesseract::TessBaseAPI& api) {
  // Tesseract's line box holds the line's ascenders and descenders already.
  constexpr int kLineBoxPadShare = 10;
  constexpr int kLostLettersWidthShare = 180;  // two capitals, in hundredths of the line's height
  struct Line {
    std::optional<std::string> letters;  // set when the line begins a number
    int left = 0, top = 0, right = 0, bottom = 0;
    std::optional<int> number_left;  // where the word that begins it starts
    int number_top = 0, number_bottom = 0;
    bool word_shows_letters = false;
  };
  std::vector<Line> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return {};
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      Line line;
      if (text) line.letters = number_begun_in(text.get());
      if (line.letters && !it->BoundingBox(tesseract::RIL_TEXTLINE, &line.left, &line.top, &line.right, &line.bottom)) {
        line.letters.reset();
      }
      lines.push_back(std::move(line));
    }
    Line& line = lines.back();
    if (!line.letters || line.number_left) continue;
    std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
    int left, top, right, bottom;
    if (!word || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
    if (std::optional<std::string> letters = number_begun_in(word.get())) {
      line.number_left = left, line.word_shows_letters = !letters->empty();
      line.number_top = top, line.number_bottom = bottom;
    }
  } while (it->Next(tesseract::RIL_WORD));

  std::vector<PrintRow> rows;
  for (const Line& line : lines) {
    if (!line.letters) continue;
    int height = line.bottom - line.top;
    // The row starts where the number does: a label before it, read under the number's own
    // letters and digits, would be read as more letters joined to the number's. Letters the
    // reading did not show (lost to the threshold, or read as a sign) lie left of where it starts.
    int left = line.number_left.value_or(line.left);
    if (!line.word_shows_letters && line.letters->empty()) left -= height * kLostLettersWidthShare / 100;
    left = std::max(line.left - height, std::max(0, left));
    // A line box far taller than the number's word holds another line too (glare's gap in the
    // number joined it to the one below), which a reading as one line turns to noise: the row is
    // the word's, with room for the ascenders and descenders its box leaves out.
    int word_height = line.number_bottom - line.number_top;
    if (line.number_left && word_height > 0 && height * 2 > word_height * 3) {
      rows.push_back({left, line.number_top, line.right - left, word_height, 0, word_height / 3, *line.letters});
    } else {
      rows.push_back({left, line.top, line.right - left, height, 0, height / kLineBoxPadShare, *line.letters});
    }
  }
  return rows;
}

double row_reading_scale(const PrintRow& row) { return std::clamp(kRowHeight / std::max(1, row.height), 0.5, 4.0); }

std::string read_large_print_numbers(tesseract::TessBaseAPI& api, ReadingBudget& budget, PIX* grey,
                                     const std::vector<PrintRow>& rows) {
  std::string lines;
  api.SetVariable("tessedit_char_whitelist", kNumberSymbols);
  for (PrintRow row : rows) {
    double scale = row_reading_scale(row);
    RowThreshold threshold = RowThreshold::Whole;
    std::optional<RowReading> first = read_row(api, budget, grey, row, scale, threshold);
    if (!first) break;
    std::vector<NumberRun> found = invoice_number_runs(first->text);
    if (found.empty()) {
      std::optional<PrintRow> wider = widened_for_number(row, first->text, pixGetWidth(grey));
      if (!wider) continue;
      row = *wider, threshold = RowThreshold::Tiled;
      first = read_row(api, budget, grey, row, scale, threshold);
      if (!first) break;
      found = invoice_number_runs(first->text);
    }
    if (found.empty()) continue;
    // The second reading at another sampling; one that finds no number at all is tried once more
    // at a third (the row's letters lost at one size are often read at another).
    std::vector<NumberRun> again;
    bool letters_guessed = first->letters_guessed;
    for (double other : {kSecondScale, kThirdScale}) {
      std::optional<RowReading> second_row = read_row(api, budget, grey, row, scale * other, threshold);
      if (second_row) again = invoice_number_runs(second_row->text);
      if (second_row && !again.empty()) letters_guessed = letters_guessed && second_row->letters_guessed;
      if (!second_row || !again.empty()) break;
    }
    // No second number: nothing confirms the first, so every letter and digit stays doubted.
    std::string second = again.empty() ? std::string(found.front().characters.size(), '?') : again.front().characters;
    const std::string& chars = found.front().characters;
    // Letters both readings guessed stand only as the page's reading showed them in the row.
    letters_guessed = letters_guessed && row.letters.empty();
    std::string line;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      if (i == 2) line += '-';
      bool shown_otherwise = i < row.letters.size() && row.letters[i] != chars[i];
      bool guessed = i < 2 && letters_guessed;
      if (i < second.size() && second[i] == chars[i] && !shown_otherwise && !guessed) line += chars[i];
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
