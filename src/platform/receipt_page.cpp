#include "platform/receipt_page.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrova::platform {
namespace {

constexpr int kMaskSide = 400;  // the paper is found on a small copy
constexpr double kLeastPaperShare = 0.55;
constexpr int kPaperGrey = 200;
constexpr double kWantedTextHeight = 34;  // digits' height in pixels that Tesseract reads best
constexpr double kMaxUpscale = 3;
constexpr double kMaxPagePixels = 24e6;

// The bright region that covers most of the crop: the paper (text holes filled).
PixPtr paper_mask(PIX* grey) {
  int w = pixGetWidth(grey), h = pixGetHeight(grey);
  float factor = std::min(1.0f, static_cast<float>(kMaskSide) / static_cast<float>(std::max(w, h)));
  PixPtr small(pixScaleAreaMap(grey, factor, factor));
  if (!small) return nullptr;
  // Light falls off across the picture, so the paper is told from the table per region.
  PIX* raw = nullptr;
  if (pixOtsuAdaptiveThreshold(small.get(), std::max(16, pixGetWidth(small.get()) / 2),
                               std::max(16, pixGetHeight(small.get()) / 2), 0, 0, 0.1f, nullptr, &raw) != 0) {
    return nullptr;
  }
  PixPtr dark(raw);
  PixPtr bright(pixInvert(nullptr, dark.get()));
  PixPtr closed(pixCloseBrick(nullptr, bright.get(), 5, 5));
  PixPtr opened(pixOpenBrick(nullptr, closed.get(), 5, 5));
  // The largest bright piece, holes (print, codes) filled.
  BOXA* boxes = nullptr;
  PIXA* pieces = nullptr;
  boxes = pixConnComp(opened.get(), &pieces, 8);
  int count = boxaGetCount(boxes);
  int best = -1;
  l_int32 best_area = 0;
  for (int i = 0; i < count; ++i) {
    l_int32 bx, by, bw, bh;
    boxaGetBoxGeometry(boxes, i, &bx, &by, &bw, &bh);
    PIX* piece = pixaGetPix(pieces, i, L_CLONE);
    l_int32 area = 0;
    pixCountPixels(piece, &area, nullptr);
    pixDestroy(&piece);
    if (area > best_area) best_area = area, best = i;
  }
  PixPtr mask;
  l_int32 sw = pixGetWidth(small.get()), sh = pixGetHeight(small.get());
  // A turned paper covers most of its upright bounding box; a smaller bright piece means a
  // shadow split the paper, and the table is better left than half the print lost.
  if (best >= 0 && best_area > kLeastPaperShare * sw * sh) {
    l_int32 bx, by, bw, bh;
    boxaGetBoxGeometry(boxes, best, &bx, &by, &bw, &bh);
    PixPtr piece(pixaGetPix(pieces, best, L_COPY));
    PixPtr filled(pixFillClosedBorders(piece.get(), 4));
    // Keep away from the paper's edge, which is shaded and torn in photos.
    PixPtr inner(pixErodeBrick(nullptr, filled.get(), 3, 3));
    PixPtr whole(pixCreate(sw, sh, 1));
    pixRasterop(whole.get(), bx, by, bw, bh, PIX_SRC, inner.get(), 0, 0);
    mask.reset(pixScaleBinary(whole.get(), static_cast<float>(w) / sw, static_cast<float>(h) / sh));
  }
  boxaDestroy(&boxes);
  pixaDestroy(&pieces);
  if (mask && (pixGetWidth(mask.get()) != w || pixGetHeight(mask.get()) != h)) {
    PixPtr sized(pixCreate(w, h, 1));
    pixRasterop(sized.get(), 0, 0, w, h, PIX_SRC, mask.get(), 0, 0);
    mask = std::move(sized);
  }
  return mask;
}

// Median height of the print's glyph pieces of a text-like shape (bars and QR blocks left out).
double text_height(PIX* binary) {
  BOXA* boxes = pixConnCompBB(binary, 8);
  if (boxes == nullptr) return 0;
  std::vector<int> heights;
  int limit = pixGetHeight(binary) / 8;
  for (int i = 0; i < boxaGetCount(boxes); ++i) {
    l_int32 x, y, bw, bh;
    boxaGetBoxGeometry(boxes, i, &x, &y, &bw, &bh);
    if (bh >= 6 && bh <= limit && bw * 4 >= bh && bw <= 2 * bh) heights.push_back(bh);
  }
  boxaDestroy(&boxes);
  if (heights.size() < 8) return 0;
  auto upper = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() * 3 / 4);
  std::nth_element(heights.begin(), upper, heights.end());
  return *upper;
}

PixPtr binarise(PIX* grey) {
  PIX* out = nullptr;
  if (pixOtsuAdaptiveThreshold(grey, pixGetWidth(grey), pixGetHeight(grey), 0, 0, 0.1f, nullptr, &out) != 0) {
    return nullptr;
  }
  return PixPtr(out);
}

}  // namespace

PixPtr paper_only_grey(PIX* photo) {
  PixPtr grey(pixConvertTo8(photo, 0));
  if (!grey) return nullptr;
  if (PixPtr mask = paper_mask(grey.get())) {
    PixPtr outside(pixInvert(nullptr, mask.get()));
    pixSetMasked(grey.get(), outside.get(), 255);
  }
  // Even out light and shadow: the paper's local brightness (a grey closing, wider than any
  // stroke, so faded print is not taken for paper) becomes a constant grey.
  PixPtr even(pixBackgroundNormMorph(grey.get(), nullptr, 4, 15, kPaperGrey));
  if (!even) return grey;
  // Then paper white, as the table and the corners a turn brings in: a grey page edge inside a
  // white page reads to the layout analysis as a picture frame, and its contents are skipped.
  // Stretching also gives faded print back its contrast.
  pixGammaTRC(even.get(), even.get(), 1.0f, 0, kPaperGrey - 10);
  return even;
}

ReceiptPage prepare_receipt_page(PIX* photo) {
  ReceiptPage page;
  page.grey = paper_only_grey(photo);
  if (!page.grey) return page;
  page.binary = binarise(page.grey.get());
  if (!page.binary) return page;
  double height = text_height(page.binary.get());
  if (height <= 0) return page;
  double scale = std::clamp(kWantedTextHeight / height, 0.5, kMaxUpscale);
  double pixels = double(pixGetWidth(page.grey.get())) * pixGetHeight(page.grey.get());
  scale = std::min(scale, std::sqrt(kMaxPagePixels / pixels));
  if (scale > 0.6 && scale < 1.4) return page;
  PixPtr scaled(pixScale(page.grey.get(), static_cast<float>(scale), static_cast<float>(scale)));
  if (!scaled) return page;
  PixPtr binary = binarise(scaled.get());
  if (!binary) return page;
  page.grey = std::move(scaled);
  page.binary = std::move(binary);
  page.scale = scale;
  return page;
}

}  // namespace kestrova::platform
