#pragma once
// Prepares a cropped receipt photo for Tesseract. The crop is an upright rectangle around a
// paper that may be turned and seen from the side, so its corners show the table; the light is
// uneven or dim and thermal print fades. The page maps the paper to an upright rectangle by its
// own outline (else keeps the paper alone, the table whitened), evens out the light, turns the
// lines level when their own estimate is sure, and brings the print to the size Tesseract reads
// best, within a page size that keeps one reading in its time budget.

#include <optional>

#include "platform/leptonica_pix.h"
#include "platform/paper_quad.h"

namespace kestrova::platform {

// Tesseract refuses a side over 32767 pixels; the page stays clear of it.
inline constexpr int kMaxPageSide = 32000;
// Past this a page costs more to lay out than its print gains from the size.
inline constexpr double kMaxPagePixels = 12e6;
// Nor does the page grow past this many times the photo's pixels: small dense print brought to
// the wanted size would cost a pass several plain passes. (At 2.5 a dense page's large print,
// read at a quarter of its pixels, became too small to tell which end is up.)
inline constexpr double kMostPageGrowth = 3;
// A page with this many glyph pieces is dense with small print (an A4 invoice, not a receipt).
inline constexpr int kDensePageGlyphs = 300;
// A dense page's large print (number, period) is read again at this scale of the page when the
// layout analysis dropped it; the page leaves room for that in the reading's budget.
inline constexpr double kLargePrintScale = 0.5;

struct ReceiptPage {
  PixPtr grey;    // 8 bpp, background evened out, table white, lines level
  PixPtr binary;  // 1 bpp of the same, print set
  double scale = 1;      // applied to the (straightened) photo
  bool straightened = false;  // mapped upright by the paper's corners
  double skew_degrees = 0;    // the lines' own estimate, and how sure it was
  double skew_confidence = 0;
  double turned_degrees = 0;  // the turn applied (0 when the estimate was not sure)
  int quarter_turns = 0;      // quarter turns clockwise that laid the lines across (0–3)
  // The lines' axis was looked for and not told (a cloth's squares outvote a few lines of print):
  // the page may lie a quarter turn off.
  bool axis_unknown = false;
  int glyphs = 0;             // pieces of print before scaling: how dense the page is
  double growth = 1;          // the page's pixels against the photo's: what a pass costs more
};

// The paper's quadrilateral in the photo (platform/paper_quad.h), told from the table around it.
std::optional<PaperQuad> locate_paper(PIX* photo);
// Null when Leptonica cannot work on the image (the engine then reads the photo as it is).
PixPtr paper_only_grey(PIX* photo);
// Whether the paper is mapped upright by its outline, or kept as it lies (the table whitened).
enum class PaperOutline { Straighten, Keep };
// `quarter_turns` lays the page that many quarter turns clockwise; without it, a page whose lines
// run down is laid a quarter turn (which end is up is the reader's to settle).
ReceiptPage prepare_receipt_page(PIX* photo, PaperOutline outline = PaperOutline::Straighten,
                                 std::optional<int> quarter_turns = std::nullopt);
// The grey page thresholded pixel by pixel against its neighbourhood (print set): small or faded
// print stays in pieces of its own where one threshold for the page joins it up. Null when
// Leptonica fails.
PixPtr local_threshold(PIX* grey);

// The page half a turn round: its lines still across, the other end up; shrunk to `most_growth`
// when it is larger.
ReceiptPage turned_half(const ReceiptPage& page, double most_growth = kMostPageGrowth);
// The page turned level by its glyphs' own lines when they still slant by a few degrees: a
// table's pattern kept beside a paper whose outline was not found (a thumb over its edge) can
// lead the page's skew estimate to the table's level instead of the print's. Where the glyphs'
// slant is unclear (a code's modules outnumber the print), the page's own unsure estimate levels
// it. Nothing when the lines lie level, no slant is known, or the turned page would grow past
// `most_growth`.
std::optional<ReceiptPage> levelled_by_glyphs(const ReceiptPage& page, double most_growth);

}  // namespace kestrova::platform
