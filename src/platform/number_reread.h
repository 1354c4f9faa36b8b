#pragma once
// A digit Tesseract misread with confidence is the one its symbol confidence cannot catch. The
// number's own words read once more, alone as one line at another scale with letters and digits
// only, give an independent second reading; where the two disagree a third reading at yet another
// scale, by an engine of Latin letters and digits alone, settles the symbol when it agrees with
// one of them (a fourth, of the page's own pixels, must read as the two before the first is
// overruled, and stands in for a third that found no number), else the symbol is doubted
// (platform/number_doubt.h), and the receipt cannot pass as a valid invoice. A line too blurred
// for the line's layout step is read raw, to dispute only.

#include <optional>
#include <string>
#include <vector>

#include <tesseract/baseapi.h>

#include "platform/leptonica_pix.h"
#include "platform/number_doubt.h"
#include "platform/reading_budget.h"

namespace kestrova::platform {

// What a number's line is read with alone: its letters, digits and hyphen.
inline constexpr const char* kNumberSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";

// A line read alone: its text, and how sure the engine was of its words (0 when it read none).
struct LineReading {
  std::string text;
  int confidence = 0;
};

// Which end of a line is up as it is read alone.
enum class LineEnd { AsItLies, HalfTurned };

// One line of the page, the box with `pad` pixels around it, turned by `slant` degrees (the
// line's own, to level it), brought to `scale`, framed in white and read alone as one line (or as
// a raw line, without the line's layout step), the engine's whitelist as the caller set it,
// charged to the budget. Nothing when the budget does not afford it.
std::optional<LineReading> read_line_alone(tesseract::TessBaseAPI& api, ReadingBudget& budget, PIX* page, int x, int y,
                                           int width, int height, int pad, double scale,
                                           tesseract::PageSegMode mode = tesseract::PSM_SINGLE_LINE,
                                           LineEnd end = LineEnd::AsItLies, double slant = 0);

// A number-shaped run as the engine read it, and where its words lie on the page (pixels).
struct NumberSighting {
  std::string characters;  // its two letters and eight digits
  int x = 0, y = 0, width = 0, height = 0;
  // The height of the word that holds its digits: the size it is printed at. The whole run's box
  // can take in a label's taller glyphs read as its letters.
  int digits_height = 0;
  // The two letters stand alone before the digits, clearly taller than them and square, or far
  // taller whatever their width: a label's Chinese glyphs read as two capitals ("賣方 12345678" as
  // "WA 12345678"), never a number's letters, which are as tall as its digits. Both readings would
  // agree on them; they are doubted instead.
  bool letters_unlike_capitals = false;
  // Degrees that level the line its digits stand on: a page read slanting reads its number
  // again level.
  double slant = 0;
};

// The numbers of the engine's last recognition, with their places.
std::vector<NumberSighting> sight_numbers(tesseract::TessBaseAPI& api);

// Each sighting read again from the page it was read on; a third time when the second reading
// disputes it, and a fourth when the third sides with the second or finds no number, both by
// `latin`, an engine that knows Latin letters and digits alone: the page's engine reads some
// blurred capitals otherwise at every scale (a Chinese model's "P" for an "R" or "F"), so a third
// reading of its own would side with its second. One the budget left unread is disputed in every
// letter and digit. Leaves both engines without an image.
std::vector<NumberReread> reread_numbers(tesseract::TessBaseAPI& api, tesseract::TessBaseAPI& latin,
                                         ReadingBudget& budget, PIX* page,
                                         const std::vector<NumberSighting>& sightings);

}  // namespace kestrova::platform
