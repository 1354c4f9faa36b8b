#pragma once
// A digit Tesseract misread with confidence is the one its symbol confidence cannot catch. The
// number's own words read once more, alone as one line at another scale with letters and digits
// only, give an independent second reading; where the two disagree the symbol is doubted
// (platform/number_doubt.h), and the receipt cannot pass as a valid invoice.

#include <string>
#include <vector>

#include <tesseract/baseapi.h>

#include "platform/leptonica_pix.h"
#include "platform/number_doubt.h"

namespace kestrova::platform {

// A number-shaped run as the engine read it, and where its words lie on the page (pixels).
struct NumberSighting {
  std::string characters;  // its two letters and eight digits
  int x = 0, y = 0, width = 0, height = 0;
};

// The numbers of the engine's last recognition, with their places.
std::vector<NumberSighting> sight_numbers(tesseract::TessBaseAPI& api);

// Each sighting read again from the page it was read on. Leaves the engine without an image.
std::vector<NumberReread> reread_numbers(tesseract::TessBaseAPI& api, PIX* page,
                                         const std::vector<NumberSighting>& sightings);

}  // namespace kestrova::platform
