#pragma once
// A receipt may lie any way up on the table: a camera on a monitor looking down at the desk sees
// a receipt laid for its user to read upside down, and one laid sideways lies a quarter turn
// either way. Tesseract reads lines that run across the page, top up. Which way the lines run is
// told from the print's shape alone (glyphs sit closer to their neighbours along a line than
// across lines); which end is up needs the engine, and is settled on a band of the page read
// both ways (platform/receipt_reader.cpp).

#include "platform/leptonica_pix.h"

namespace kestrova::platform {

enum class LineAxis { Across, Down, Unknown };

// Which way most of the print's lines run on a 1 bpp page (print set).
LineAxis line_axis(PIX* binary);

// The top of the band of `height` rows across the page that holds the most glyph pieces (the
// band is clipped to the page).
int densest_print_band(PIX* binary, int height);

// The page turned by quarter turns clockwise (0–3); the same depth. Null when Leptonica fails.
PixPtr turn_quarters(PIX* page, int quarters);

}  // namespace kestrova::platform
