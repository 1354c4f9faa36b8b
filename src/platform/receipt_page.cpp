#include "platform/receipt_page.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/page_orientation.h"
#include "platform/paper_quad.h"
#include "platform/text_skew.h"

namespace kestrova::platform {
namespace {

constexpr int kMaskSide = 400;  // the paper is found on a small copy
constexpr double kLeastPaperShare = 0.55;
constexpr int kCloseSide = 5;
constexpr double kClothCutShare = 0.08;
constexpr int kPaperGrey = 200;
constexpr double kWantedTextHeight = 34;  // digits' height in pixels that Tesseract reads best
constexpr double kMaxUpscale = 3;
constexpr double kMinScale = 0.5;
constexpr double kLeastTurn = 0.2;  // degrees; less is not worth a resampling
constexpr double kMostSlant = 24;   // degrees; as far as the skew's own search looks

// The print's slant from its glyphs' links, when half of them agree. Where a code's modules or a
// cloth's squares link every way, fewer agree, and Leptonica is unsure of the slant too: the two
// estimates lying near each other say it is the print's, and Leptonica's is the finer (it fits
// whole lines).
std::optional<double> print_slant(PIX* binary, double skew_degrees) {
  constexpr double kSomeLinksAgree = 0.3;
  constexpr double kNearEstimates = 5;
  std::optional<LineSlant> slant = measure_line_slant(binary);
  if (!slant) return std::nullopt;
  if (slant->agreeing_share >= kLinesAgree) return slant->degrees;
  if (slant->agreeing_share < kSomeLinksAgree || std::abs(skew_degrees - slant->degrees) > kNearEstimates) return std::nullopt;
  return skew_degrees;
}

// The bright region that covers most of the crop, on a small copy: the paper (text holes
// filled). None when no bright piece covers enough of the crop.
struct PaperMask {
  PixPtr small;  // 1 bpp, paper set
  double to_photo_x = 1, to_photo_y = 1;
};

// A tint as the shares of red, green and blue in a colour's sum: the same under brighter or
// dimmer light of one colour.
struct Tint {
  double r = 1.0 / 3, g = 1.0 / 3, b = 1.0 / 3;
};

Tint tint_of(l_uint32 pixel) {
  l_int32 r, g, b;
  extractRGBValues(pixel, &r, &g, &b);
  double sum = std::max(1, r + g + b);
  return {r / sum, g / sum, b / sum};
}

double tint_distance(const Tint& a, const Tint& b) { return std::hypot(a.r - b.r, a.g - b.g, a.b - b.b); }

// The paper's tint and how far its own pixels stray from it (noise, JPEG, dim light): taken from
// the brightest pixels of the copy's middle half, which is paper at any turn the crop allows.
struct PaperTint {
  Tint tint;
  double spread = 0;  // the distance 95% of those pixels stay within
};

std::optional<PaperTint> paper_tint(PIX* colour, PIX* darkest) {
  int w = pixGetWidth(colour), h = pixGetHeight(colour);
  std::vector<std::pair<int, l_uint32>> middle;  // darkest channel, colour
  for (int y = h / 4; y < 3 * h / 4; ++y) {
    for (int x = w / 4; x < 3 * w / 4; ++x) {
      l_uint32 pixel = 0, level = 0;
      pixGetPixel(colour, x, y, &pixel);
      pixGetPixel(darkest, x, y, &level);
      middle.push_back({static_cast<int>(level), pixel});
    }
  }
  if (middle.size() < 64) return std::nullopt;
  // Print and codes are dark; the brightest third is paper.
  auto brightest = middle.begin() + static_cast<std::ptrdiff_t>(middle.size() * 2 / 3);
  std::nth_element(middle.begin(), brightest, middle.end());
  PaperTint paper;
  Tint sum{0, 0, 0};
  for (auto it = brightest; it != middle.end(); ++it) {
    Tint t = tint_of(it->second);
    sum.r += t.r, sum.g += t.g, sum.b += t.b;
  }
  double count = static_cast<double>(middle.end() - brightest);
  paper.tint = {sum.r / count, sum.g / count, sum.b / count};
  std::vector<double> distances;
  for (auto it = brightest; it != middle.end(); ++it) distances.push_back(tint_distance(tint_of(it->second), paper.tint));
  auto near_all = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() * 95 / 100);
  std::nth_element(distances.begin(), near_all, distances.end());
  paper.spread = *near_all;
  return paper;
}

// A light cloth of another tint than the paper (pale green, cream, skin) made dark on the
// brightness copy, so it no longer joins the paper. Only colours farther from grey than the
// paper's are taken: glare, a white square of gingham or the paper in shadow keep their light.
void darken_other_tints(PIX* colour, PIX* darkest) {
  constexpr double kLeastTintGap = 0.012;
  constexpr double kSpreads = 2.5;
  auto paper = paper_tint(colour, darkest);
  if (!paper) return;
  const Tint grey;
  double paper_colourfulness = tint_distance(paper->tint, grey);
  double gap = std::max(kLeastTintGap, kSpreads * paper->spread);
  int w = pixGetWidth(colour), h = pixGetHeight(colour);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      l_uint32 pixel = 0;
      pixGetPixel(colour, x, y, &pixel);
      Tint t = tint_of(pixel);
      if (tint_distance(t, paper->tint) > gap && tint_distance(t, grey) > paper_colourfulness) {
        pixSetPixel(darkest, x, y, 0);
      }
    }
  }
}

// A small grey copy in which paper is bright: of a colour photo, each pixel's darkest channel,
// so a coloured cloth (red gingham, flowers) is dark however light it is, and a light one of
// another tint than the paper's is darkened too.
PixPtr paper_brightness(PIX* photo, float factor) {
  if (pixGetDepth(photo) == 32) {
    PixPtr small(pixScaleAreaMap(photo, factor, factor));
    if (!small) return nullptr;
    PixPtr darkest(pixConvertRGBToGrayMinMax(small.get(), L_CHOOSE_MIN));
    if (darkest) darken_other_tints(small.get(), darkest.get());
    return darkest;
  }
  PixPtr grey(pixConvertTo8(photo, 0));
  return grey ? PixPtr(pixScaleAreaMap(grey.get(), factor, factor)) : nullptr;
}

// The largest piece of a 1 bpp image (4-connected: a cloth's squares meet at their corners only),
// alone on an image of the same size, its holes (print, codes) filled; its area.
std::optional<std::pair<PixPtr, l_int32>> largest_piece(PIX* binary) {
  PIXA* raw_pieces = nullptr;
  BOXA* raw_boxes = pixConnComp(binary, &raw_pieces, 4);
  std::unique_ptr<BOXA, void (*)(BOXA*)> boxes(raw_boxes, [](BOXA* b) { boxaDestroy(&b); });
  std::unique_ptr<PIXA, void (*)(PIXA*)> pieces(raw_pieces, [](PIXA* p) { pixaDestroy(&p); });
  if (!boxes || !pieces) return std::nullopt;
  int best = -1;
  l_int32 best_area = 0;
  for (int i = 0; i < boxaGetCount(boxes.get()); ++i) {
    PixPtr piece(pixaGetPix(pieces.get(), i, L_CLONE));
    l_int32 area = 0;
    pixCountPixels(piece.get(), &area, nullptr);
    if (area > best_area) best_area = area, best = i;
  }
  if (best < 0) return std::nullopt;
  l_int32 bx, by, bw, bh;
  boxaGetBoxGeometry(boxes.get(), best, &bx, &by, &bw, &bh);
  PixPtr piece(pixaGetPix(pieces.get(), best, L_COPY));
  PixPtr filled(pixFillClosedBorders(piece.get(), 4));
  PixPtr alone(pixCreate(pixGetWidth(binary), pixGetHeight(binary), 1));
  if (!filled || !alone) return std::nullopt;
  pixRasterop(alone.get(), bx, by, bw, bh, PIX_SRC, filled.get(), 0, 0);
  l_int32 area = 0;
  pixCountPixels(alone.get(), &area, nullptr);
  return std::pair{std::move(alone), area};
}

std::optional<PaperMask> find_paper(PIX* photo) {
  int w = pixGetWidth(photo), h = pixGetHeight(photo);
  float factor = std::min(1.0f, static_cast<float>(kMaskSide) / static_cast<float>(std::max(w, h)));
  PixPtr small = paper_brightness(photo, factor);
  if (!small) return std::nullopt;
  l_int32 sw = pixGetWidth(small.get()), sh = pixGetHeight(small.get());
  // Light falls off across the picture, so the paper is told from the table per region.
  PIX* raw = nullptr;
  if (pixOtsuAdaptiveThreshold(small.get(), std::max(16, sw / 2), std::max(16, sh / 2), 0, 0, 0.1f, nullptr, &raw) != 0) {
    return std::nullopt;
  }
  PixPtr dark(raw);
  PixPtr bright(pixInvert(nullptr, dark.get()));
  PixPtr closed(pixCloseBrick(nullptr, bright.get(), kCloseSide, kCloseSide));
  if (!closed) return std::nullopt;
  auto paper = largest_piece(closed.get());
  if (!paper) return std::nullopt;
  // A patterned cloth's light parts joined to the paper's edge are narrower than the paper: an
  // opening wider than them cuts them off, and the paper is the largest piece left.
  int cut = std::max(kCloseSide, static_cast<int>(std::min(sw, sh) * kClothCutShare));
  PixPtr opened(pixOpenBrick(nullptr, paper->first.get(), cut, cut));
  if (!opened) return std::nullopt;
  auto cut_paper = largest_piece(opened.get());
  if (!cut_paper) return std::nullopt;
  // A turned paper covers most of its upright bounding box; a smaller bright piece means a
  // shadow split the paper, and the table is better left than half the print lost.
  if (cut_paper->second <= kLeastPaperShare * sw * sh) return std::nullopt;
  return PaperMask{std::move(cut_paper->first), static_cast<double>(w) / sw, static_cast<double>(h) / sh};
}

// The convex hull of a 1 bpp mask, filled: a paper is convex, so a shadow or glare that cut a
// notch into its mask leaves the print in the notch on the paper.
PixPtr convex_hull(PIX* mask) {
  int w = pixGetWidth(mask), h = pixGetHeight(mask), wpl = pixGetWpl(mask);
  l_uint32* data = pixGetData(mask);
  // Each row's outermost set pixels (corners of the pixels) hold the hull's vertices.
  std::vector<std::pair<double, double>> points;
  for (int y = 0; y < h; ++y) {
    l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    int left = -1, right = -1;
    for (int x = 0; x < w; ++x) {
      if (GET_DATA_BIT(line, x)) right = x, left = left < 0 ? x : left;
    }
    if (left < 0) continue;
    points.insert(points.end(), {{left, y}, {left, y + 1.0}, {right + 1.0, y}, {right + 1.0, y + 1.0}});
  }
  PixPtr hull(pixCreate(w, h, 1));
  if (!hull || points.size() < 3) return hull;
  std::sort(points.begin(), points.end());
  auto turn = [](auto o, auto a, auto b) {
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
  };
  std::vector<std::pair<double, double>> chain(2 * points.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    while (k >= 2 && turn(chain[k - 2], chain[k - 1], points[i]) <= 0) --k;
    chain[k++] = points[i];
  }
  for (std::size_t i = points.size() - 1, lower = k + 1; i > 0; --i) {
    while (k >= lower && turn(chain[k - 2], chain[k - 1], points[i - 1]) <= 0) --k;
    chain[k++] = points[i - 1];
  }
  chain.resize(k - 1);
  // Each row's pixel centres inside the polygon.
  for (int y = 0; y < h; ++y) {
    double centre = y + 0.5, left = w, right = -1;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      auto a = chain[i], b = chain[(i + 1) % chain.size()];
      if ((a.second <= centre) == (b.second <= centre)) continue;
      double x = a.first + (centre - a.second) * (b.first - a.first) / (b.second - a.second);
      left = std::min(left, x), right = std::max(right, x);
    }
    int from = std::max(0, static_cast<int>(std::ceil(left - 0.5))), to = std::min(w - 1, static_cast<int>(std::floor(right - 0.5)));
    if (from <= to) pixSetInRect(hull.get(), std::unique_ptr<BOX, void (*)(BOX*)>(boxCreate(from, y, to - from + 1, 1), [](BOX* b) { boxDestroy(&b); }).get());
  }
  return hull;
}

// The table around the paper made white, in place.
void whiten_table(PIX* grey) {
  auto paper = find_paper(grey);
  if (!paper) return;
  int w = pixGetWidth(grey), h = pixGetHeight(grey);
  PixPtr whole = convex_hull(paper->small.get());
  if (!whole) return;
  // Keep away from the paper's edge, which is shaded and torn in photos.
  PixPtr inner(pixErodeBrick(nullptr, whole.get(), 3, 3));
  PixPtr mask(pixScaleBinary(inner.get(), static_cast<float>(paper->to_photo_x), static_cast<float>(paper->to_photo_y)));
  if (!mask) return;
  if (pixGetWidth(mask.get()) != w || pixGetHeight(mask.get()) != h) {
    PixPtr sized(pixCreate(w, h, 1));
    pixRasterop(sized.get(), 0, 0, w, h, PIX_SRC, mask.get(), 0, 0);
    mask = std::move(sized);
  }
  PixPtr outside(pixInvert(nullptr, mask.get()));
  pixSetMasked(grey, outside.get(), 255);
}

// The print's glyph pieces of a text-like shape (bars and QR blocks left out): how many, and
// the height three quarters of them stay within.
struct PrintMeasure {
  int glyphs = 0;
  double height = 0;  // 0 when too few to tell
};

PrintMeasure measure_glyphs(PIX* binary) {
  BOXA* boxes = pixConnCompBB(binary, 8);
  if (boxes == nullptr) return {};
  std::vector<int> heights;
  int limit = pixGetHeight(binary) / 8;
  for (int i = 0; i < boxaGetCount(boxes); ++i) {
    l_int32 x, y, bw, bh;
    boxaGetBoxGeometry(boxes, i, &x, &y, &bw, &bh);
    if (bh >= 6 && bh <= limit && bw * 4 >= bh && bw <= 2 * bh) heights.push_back(bh);
  }
  boxaDestroy(&boxes);
  PrintMeasure measure{static_cast<int>(heights.size()), 0};
  if (heights.size() < 8) return measure;
  auto upper = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() * 3 / 4);
  std::nth_element(heights.begin(), upper, heights.end());
  measure.height = *upper;
  return measure;
}

PixPtr binarise(PIX* grey) {
  PIX* out = nullptr;
  if (pixOtsuAdaptiveThreshold(grey, pixGetWidth(grey), pixGetHeight(grey), 0, 0, 0.1f, nullptr, &out) != 0) {
    return nullptr;
  }
  return PixPtr(out);
}

// A page where fewer glyph pieces are found stands to gain from measuring again.
constexpr int kFewGlyphs = 60;

// A straightened page can keep a dark table's pieces along its sides (a cloth's squares where the
// outline ran wide of the paper): one threshold for the whole page then parts the table from the
// paper, and faded print goes with the paper. On a page of few glyphs, solid dark blocks larger
// than a stroke (print is strokes, never a filled block) are whitened and the page binarised
// again, kept so when that finds many more glyphs.
void clear_solid_blocks(ReceiptPage& page) {
  constexpr int kLeastBlockSide = 8;
  constexpr double kLeastBlockFill = 0.8;
  constexpr int kBlockMargin = 5;  // the blocks' blurred edges
  int before = measure_glyphs(page.binary.get()).glyphs;
  if (before >= kFewGlyphs) return;
  PIXA* pieces = nullptr;
  BOXA* boxes = pixConnComp(page.binary.get(), &pieces, 8);
  if (boxes == nullptr) return;
  PixPtr blocks(pixCreateTemplate(page.binary.get()));
  int found = 0;
  for (int i = 0; blocks && i < boxaGetCount(boxes); ++i) {
    l_int32 x, y, w, h, set = 0;
    boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h);
    if (std::min(w, h) < kLeastBlockSide) continue;
    PixPtr piece(pixaGetPix(pieces, i, L_CLONE));
    if (!piece || pixCountPixels(piece.get(), &set, nullptr) != 0 || set < kLeastBlockFill * w * h) continue;
    pixRasterop(blocks.get(), x - kBlockMargin, y - kBlockMargin, w + 2 * kBlockMargin, h + 2 * kBlockMargin, PIX_SET,
                nullptr, 0, 0);
    ++found;
  }
  pixaDestroy(&pieces);
  boxaDestroy(&boxes);
  if (found == 0) return;
  PixPtr grey(pixCopy(nullptr, page.grey.get()));
  if (!grey || pixSetMasked(grey.get(), blocks.get(), 255) != 0) return;
  PixPtr binary = binarise(grey.get());
  if (!binary) return;
  int after = measure_glyphs(binary.get()).glyphs;
  if (after >= kFewGlyphs && after >= 2 * before) page.grey = std::move(grey), page.binary = std::move(binary);
}

// Print smaller than the least glyph height counted (a page far from the camera: its small print
// a few pixels high) leaves a few large glyphs to measure, and the page would be read at the
// photo's size, too small to read. A page of few glyphs is measured again on a copy twice the
// size, where such print has pieces of a countable height; they stand for the page when they are
// many more.
PrintMeasure measure_print(PIX* grey, PIX* binary) {
  constexpr double kSmallPrintScale = 2;
  PrintMeasure measure = measure_glyphs(binary);
  if (measure.glyphs >= kFewGlyphs) return measure;
  auto scale = static_cast<float>(kSmallPrintScale);
  PixPtr larger(pixScale(grey, scale, scale));
  PixPtr larger_binary = larger ? binarise(larger.get()) : nullptr;
  if (!larger_binary) return measure;
  PrintMeasure small = measure_glyphs(larger_binary.get());
  if (small.glyphs < kFewGlyphs || small.glyphs < 2 * measure.glyphs || small.height == 0) return measure;
  small.height /= kSmallPrintScale;
  return small;
}

// Even out light and shadow: the paper's local brightness (a grey closing, wider than any
// stroke, so faded print is not taken for paper) becomes a constant grey. Then paper white, as
// the table and the corners a turn brings in: a grey page edge inside a white page reads to the
// layout analysis as a picture frame, and its contents are skipped. Stretching also gives faded
// or dimly lit print back its contrast.
PixPtr even_light(PixPtr grey) {
  PixPtr even(pixBackgroundNormMorph(grey.get(), nullptr, 4, 15, kPaperGrey));
  if (!even) return grey;
  pixGammaTRC(even.get(), even.get(), 1.0f, 0, kPaperGrey - 10);
  return even;
}

// The most a page of this many glyph pieces may grow against the photo. Tesseract's work grows
// with the glyphs times their size: a page dense with small print (an A4 invoice) brought to the
// wanted height would cost several plain passes, so the more glyphs, the less it grows (its
// large print, the number and period, still reads at the photo's size).
double most_growth(int glyphs) {
  if (glyphs < kDensePageGlyphs) return kMostPageGrowth;
  // Room for the large print's reading, and for the rounding of both pages' sides.
  double most = 0.95 * kMostPageGrowth / (1 + kLargePrintScale * kLargePrintScale);
  return std::clamp(kMostPageGrowth * kDensePageGlyphs / glyphs, 1.0, most);
}

// The scale that brings the print to the wanted height, held to the page limits for a page of
// this size.
double page_scale(double text_height, int glyphs, int width, int height, double photo_pixels) {
  double wanted = text_height > 0 ? std::clamp(kWantedTextHeight / text_height, kMinScale, kMaxUpscale) : 1;
  // Near the wanted size already: a resampling would cost more than it gives.
  if (wanted > 0.8 && wanted < 1.25) wanted = 1;
  double pixels = double(width) * height;
  double most_pixels = std::min(kMaxPagePixels, most_growth(glyphs) * photo_pixels);
  return std::min({wanted, std::sqrt(most_pixels / pixels), kMaxPageSide / double(width),
                   kMaxPageSide / double(height)});
}

// The sides of a page of these sides once turned by `degrees` (its bounding box).
std::pair<double, double> turned_sides(double width, double height, double degrees) {
  double a = degrees * M_PI / 180, c = std::abs(std::cos(a)), s = std::abs(std::sin(a));
  return {width * c + height * s, width * s + height * c};
}

// A page's measures without its pictures: what a page made from it by turning starts from.
ReceiptPage measures_of(const ReceiptPage& page) {
  ReceiptPage copy;
  copy.scale = page.scale, copy.straightened = page.straightened;
  copy.skew_degrees = page.skew_degrees, copy.skew_confidence = page.skew_confidence;
  copy.turned_degrees = page.turned_degrees, copy.quarter_turns = page.quarter_turns;
  copy.glyphs = page.glyphs, copy.growth = page.growth;
  return copy;
}

}  // namespace

std::optional<PaperQuad> locate_paper(PIX* photo) {
  auto paper = find_paper(photo);
  if (!paper) return std::nullopt;
  return find_paper_quad(paper->small.get(), paper->to_photo_x, paper->to_photo_y, pixGetWidth(photo),
                         pixGetHeight(photo));
}

PixPtr paper_only_grey(PIX* photo) {
  PixPtr grey(pixConvertTo8(photo, 0));
  if (!grey) return nullptr;
  whiten_table(grey.get());
  return even_light(std::move(grey));
}

ReceiptPage prepare_receipt_page(PIX* photo, PaperOutline outline, std::optional<int> quarter_turns) {
  ReceiptPage page;
  PixPtr grey(pixConvertTo8(photo, 0));
  if (!grey) return page;
  if (outline == PaperOutline::Straighten) {
    if (auto quad = locate_paper(photo))
      if (PixPtr straight = straighten_paper(grey.get(), *quad)) grey = std::move(straight), page.straightened = true;
  }
  whiten_table(grey.get());
  page.grey = even_light(std::move(grey));
  page.binary = binarise(page.grey.get());
  if (!page.binary) return page;
  clear_solid_blocks(page);
  int quarters = 0;
  if (quarter_turns) {
    quarters = *quarter_turns;
  } else {
    LineAxis axis = line_axis(page.binary.get());
    quarters = axis == LineAxis::Down ? 1 : 0;
    page.axis_unknown = axis == LineAxis::Unknown;
  }
  if (quarters % 4 != 0) {
    PixPtr grey_turned = turn_quarters(page.grey.get(), quarters), binary_turned = turn_quarters(page.binary.get(), quarters);
    if (grey_turned && binary_turned) {
      page.grey = std::move(grey_turned), page.binary = std::move(binary_turned);
      page.quarter_turns = ((quarters % 4) + 4) % 4;
    }
  }
  std::optional<double> turn;
  if (auto skew = estimate_text_skew(page.binary.get())) {
    page.skew_degrees = skew->degrees, page.skew_confidence = skew->confidence;
    if (skew_is_reliable(*skew) && std::abs(skew->degrees) >= kLeastTurn) turn = skew->degrees;
  }
  // Leptonica unsure (a short receipt's few lines, bowed by a curl): the glyphs' own neighbours.
  if (!turn && page.skew_confidence < kReliableSkewConfidence) {
    std::optional<double> slant = print_slant(page.binary.get(), page.skew_degrees);
    if (slant && std::abs(*slant) >= kLeastTurn && std::abs(*slant) <= kMostSlant) turn = *slant;
  }
  PrintMeasure print = measure_print(page.grey.get(), page.binary.get());
  page.glyphs = print.glyphs;
  double photo_pixels = double(pixGetWidth(photo)) * pixGetHeight(photo);
  // The scale is chosen for the page as it will be after the turn (a turned page's bounding box
  // is larger), and a page that shrinks shrinks before it is turned: a long strip turned at full
  // size would take several times the memory the reading may have.
  double width = pixGetWidth(page.grey.get()), height = pixGetHeight(page.grey.get());
  if (turn) std::tie(width, height) = turned_sides(width, height, *turn);
  double scale = page_scale(print.height, print.glyphs, static_cast<int>(std::ceil(width)),
                            static_cast<int>(std::ceil(height)), photo_pixels);
  auto apply_scale = [&] {
    if (scale == 1) return;
    PixPtr scaled(pixScale(page.grey.get(), static_cast<float>(scale), static_cast<float>(scale)));
    if (scaled) page.grey = std::move(scaled), page.scale = scale;
  };
  auto apply_turn = [&] {
    if (!turn) return;
    if (PixPtr turned = turn_page(page.grey.get(), *turn)) page.grey = std::move(turned), page.turned_degrees = *turn;
  };
  if (scale < 1) apply_scale(), apply_turn();
  else apply_turn(), apply_scale();
  if (page.scale != 1 || page.turned_degrees != 0) page.binary = binarise(page.grey.get());
  page.growth = double(pixGetWidth(page.grey.get())) * pixGetHeight(page.grey.get()) / photo_pixels;
  return page;
}

PixPtr local_threshold(PIX* grey) {
  // A neighbourhood of about a glyph of the page's wanted print height, sure of print at 0.3.
  constexpr int kHalfWindow = 12;
  constexpr float kSauvolaFactor = 0.3f;
  PIX* out = nullptr;
  if (grey == nullptr || pixSauvolaBinarize(grey, kHalfWindow, kSauvolaFactor, 1, nullptr, nullptr, nullptr, &out) != 0) {
    return nullptr;
  }
  return PixPtr(out);
}

ReceiptPage turned_half(const ReceiptPage& page, double most_growth) {
  ReceiptPage turned = measures_of(page);
  turned.quarter_turns = (page.quarter_turns + 2) % 4;
  if (page.grey) turned.grey = turn_quarters(page.grey.get(), 2);
  if (page.binary) turned.binary = turn_quarters(page.binary.get(), 2);
  if (turned.grey && page.growth > most_growth) {
    auto shrink = static_cast<float>(std::sqrt(most_growth / page.growth));
    PixPtr smaller(pixScale(turned.grey.get(), shrink, shrink));
    PixPtr binary = smaller ? binarise(smaller.get()) : nullptr;
    if (binary) {
      turned.grey = std::move(smaller), turned.binary = std::move(binary);
      turned.scale *= shrink, turned.growth *= double(shrink) * shrink;
    }
  }
  return turned;
}

std::optional<ReceiptPage> levelled_by_glyphs(const ReceiptPage& page, double most_growth) {
  // Less is a line's own waver (a crease, a bow), not a page left turned.
  constexpr double kLeastSlantLeft = 3;
  // Leptonica's own estimate, too unsure to turn a page that may read as it is, is still the
  // slant of print whose glyph links a code's modules outnumber; on a page read unsure, it is
  // worth a reading. It is the page's, so only while the page was not turned since.
  constexpr double kLeastSkewConfidence = 1.5;
  if (!page.grey || !page.binary) return std::nullopt;
  std::optional<double> slant = line_slant(page.binary.get());
  if (!slant && page.turned_degrees == 0 && page.skew_confidence >= kLeastSkewConfidence) slant = page.skew_degrees;
  if (!slant || std::abs(*slant) < kLeastSlantLeft || std::abs(*slant) > kMostSlant) return std::nullopt;
  // The turned page's size is known before it is turned: nothing is made that may not be read.
  double w = pixGetWidth(page.grey.get()), h = pixGetHeight(page.grey.get());
  auto [turned_width, turned_height] = turned_sides(w, h, *slant);
  if (page.growth * turned_width * turned_height / (w * h) > most_growth) return std::nullopt;
  PixPtr grey = turn_page(page.grey.get(), *slant);
  PixPtr binary = grey ? binarise(grey.get()) : nullptr;
  if (!binary) return std::nullopt;
  ReceiptPage levelled = measures_of(page);
  levelled.turned_degrees = page.turned_degrees + *slant;
  levelled.growth = page.growth * double(pixGetWidth(grey.get())) * pixGetHeight(grey.get()) / (w * h);
  levelled.grey = std::move(grey), levelled.binary = std::move(binary);
  return levelled;
}

}  // namespace kestrova::platform
