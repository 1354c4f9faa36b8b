#pragma once
// Prepares a cropped receipt photo for Tesseract. The crop is an upright rectangle around a
// paper that may be turned, so its corners show the table; the light is uneven and thermal
// print fades. The page keeps the paper alone (the table whitened), evens out the light, and
// brings the print to the size Tesseract reads best.

#include "platform/leptonica_pix.h"

namespace kestrova::platform {

struct ReceiptPage {
  PixPtr grey;    // 8 bpp, background evened out, table white
  PixPtr binary;  // 1 bpp of the same, print set
  double scale = 1;  // applied to the photo
};

// Null when Leptonica cannot work on the image (the engine then reads the photo as it is).
PixPtr paper_only_grey(PIX* photo);
ReceiptPage prepare_receipt_page(PIX* photo);

}  // namespace kestrova::platform
