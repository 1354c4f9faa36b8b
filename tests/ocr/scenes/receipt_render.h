#pragma once
// Prints a receipt's lines on white paper with one of the system's CJK fonts (Cairo), at a
// given resolution and ink darkness (a faded thermal print has grey ink), with a shop's red
// stamp over its print when asked.

#include <string>

#include "pix_handle.h"
#include "receipt_content.h"

namespace kestrova::scenes {

struct PrintStyle {
  double pixels_per_mm = 8;
  int ink_grey = 25;  // 0 black … 255 white
  std::string font = "Noto Sans Mono CJK TC";
  // A round red stamp centred this far down the print (a fraction of its length; 0: none), kept off
  // the invoice number's line by the caller.
  double stamp_at = 0;
};

// The printed length of the receipt, margins included.
double receipt_height_mm(const ReceiptContent& content);
// The middle of printed line `index`, from the paper's top edge.
double line_middle_mm(const ReceiptContent& content, int index);

PixPtr render_receipt(const ReceiptContent& content, const PrintStyle& style, SceneRandom& random);

}  // namespace kestrova::scenes
