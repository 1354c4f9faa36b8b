#pragma once
// A receipt may lie any way up on the table: a camera on a monitor looking down at the desk sees
// a receipt laid for its user to read upside down, and one laid sideways lies a quarter turn
// either way. Tesseract reads lines that run across the page, top up. Which way the lines run is
// told from the print's shape alone (glyphs sit closer to their neighbours along a line than
// across lines); which end is up needs the engine, and is settled by reading the page both ways
// when the first reading is unsure (platform/receipt_reader.cpp).

#include <optional>

#include "platform/leptonica_pix.h"

namespace kestrova::platform {

enum class LineAxis { Across, Down, Unknown };

// Which way most of the print's lines run on a 1 bpp page (print set).
LineAxis line_axis(PIX* binary);
// What a page's pieces may be: print on the paper and a table's cloth around it, or print alone
// (the paper's outline cut the table away).
enum class PiecesOf { PaperAndTable, PaperOnly };
// Whether the pieces of a 1 bpp page stand in lines either way: print does, a cloth's squares in
// a grid (as near to each other across as down) do not. On the paper alone, small print set as
// densely down as across counts too: there, no cloth can look like it.
bool stands_in_lines(PIX* binary, PiecesOf pieces);
// How many pieces of a 1 bpp page are shaped like a glyph, whichever way the page lies.
int glyph_pieces(PIX* binary);

// How far the lines of a 1 bpp page whose lines run across are turned, in the degrees that turn
// them level (clockwise positive, as Leptonica's skew), told from each glyph's neighbour along its
// line, and the share of the neighbours that agree on it. A few lines of large print, which
// Leptonica's projection profiles are unsure of, are enough. Nothing when too few glyphs link.
struct LineSlant {
  double degrees = 0;
  double agreeing_share = 0;
};
std::optional<LineSlant> measure_line_slant(PIX* binary);

// The slant when at least this share of the neighbours agree on it.
inline constexpr double kLinesAgree = 0.5;
std::optional<double> line_slant(PIX* binary);

// The page turned by quarter turns clockwise (0–3); the same depth. Null when Leptonica fails.
PixPtr turn_quarters(PIX* page, int quarters);

}  // namespace kestrova::platform
