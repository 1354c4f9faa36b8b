#pragma once
// An invoice number is printed large, in a row of its own. When a page's reading holds no number
// (glare washed out some digits, a curl bent a letter, the layout took a dense page's header for
// a picture), the rows of large print are found by their glyphs' shape alone and each is read
// again by itself, where its own contrast sets the threshold; a row that reads as only the
// beginning of a number is read once more as wide as a number, under a threshold set tile by tile.
// A number found there counts only as far as a second reading of the row at another scale agrees;
// every letter or digit the two read otherwise is doubted (platform/number_doubt.h).

#include <optional>
#include <string>
#include <vector>

#include <tesseract/baseapi.h>

#include "platform/leptonica_pix.h"
#include "platform/reading_budget.h"

namespace kestrova::platform {

struct PrintRow {
  int x = 0, y = 0, width = 0, height = 0;  // pixels of the page
  int glyphs = 0;
  int pad = 0;          // white taken around the box when it is read
  std::string letters;  // a number's two letters the page's reading already showed in the row
};

// The rows of glyph pieces clearly taller than most of the page's print and of a number's
// length, top to bottom; at most `most` of them.
std::vector<PrintRow> large_print_rows(PIX* binary, int most = 6);

// The scale a row is brought to when it is read alone: the height the engine reads best.
double row_reading_scale(const PrintRow& row);

// Whether a line of a reading begins a number without holding a whole one: two letters and a
// hyphen before a digit (glare washed out some of its digits for the page's threshold), a letter
// and a digit it was read as before a hyphen and eight digits, or a hyphen and eight digits (its
// letters were lost, or read as a sign and one letter). The number's two letters when the line
// shows both, else empty.
std::optional<std::string> number_begun_in(const std::string& line);

// The rows of the page's reading (the engine's last recognition) that begin a number.
std::vector<PrintRow> begun_number_rows(tesseract::TessBaseAPI& api);

// The numbers read from the rows of the grey page, each as a line "XX-12345678" with the
// letters and digits its two readings disagree on marked (and the letters that differ from the
// row's own); empty when no row holds a number.
// Leaves the engine without an image.
// Rows are read while the budget affords them.
std::string read_large_print_numbers(tesseract::TessBaseAPI& api, ReadingBudget& budget, PIX* grey,
                                     const std::vector<PrintRow>& rows);

// A number seen but not read, as a line of the text: every letter and digit doubted.
std::string unread_number_line();

}  // namespace kestrova::platform
