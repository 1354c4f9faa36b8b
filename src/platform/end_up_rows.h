#pragma once
// A page whose lines run down lies a quarter turn either way, and any page may lie upside down;
// a page of small print read the wrong end up first costs a pass grown several times over before
// the reading's own doubt turns it, and the right end is then read at a smaller growth. Its rows
// of large print, each read alone both ways, tell which end is up for a few line reads: print
// upside down reads as other glyphs, and the engine is unsure of them.

#include <tesseract/baseapi.h>

#include "platform/leptonica_pix.h"
#include "platform/reading_budget.h"

namespace kestrova::platform {

enum class PageEnd { Up, Down, Unknown };

// Which end of the grey page is up, told from its rows of large print (found on the 1 bpp page
// of the same size); unknown when it has none, the budget affords none, or neither way reads
// clearly surer. Leaves the engine without an image.
PageEnd page_end_from_rows(tesseract::TessBaseAPI& api, ReadingBudget& budget, PIX* grey, PIX* binary);

}  // namespace kestrova::platform
