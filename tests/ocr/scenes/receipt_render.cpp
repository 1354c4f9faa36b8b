/*
 * Lays a receipt's lines out from top to bottom in millimetres, draws them with Cairo and copies
 * the picture into a 32-bit Leptonica image. Measuring and drawing share one table of line heights
 * and the same 5 mm start, so a position worked out beforehand matches the print. Barcodes and QR
 * codes draw from the caller's random generator in line order, so adding or moving one changes
 * what follows it in the sequence.
 */
#include "receipt_render.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kestrova::scenes {
namespace {

constexpr double kMarginMm = 3;

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// The one source of vertical spacing: default 2.6 mm text takes 3.77 mm, and the barcode and QR
// heights include 1 mm of white above and below the symbol.
double line_height_mm(const PrintedLine& line) {
  switch (line.part) {
    case PrintedLine::Part::Text: return line.size_mm * 1.45;
    case PrintedLine::Part::Barcode: return 9;
    case PrintedLine::Part::QrPair: return 22;
    case PrintedLine::Part::Gap: return 2;
    case PrintedLine::Part::Rule: return 1.2;
  }
  return 0;
}

void draw_text(cairo_t* cr, const PrintedLine& line, const std::string& font, double mm, double width_mm, double top_mm) {
  cairo_select_font_face(cr, font.c_str(), CAIRO_FONT_SLANT_NORMAL, line.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, line.size_mm * mm * 1.2);
  double baseline = (top_mm + line.size_mm * 1.1) * mm;
  cairo_text_extents_t extents;
  if (line.right.empty()) {
    cairo_text_extents(cr, line.left.c_str(), &extents);
    cairo_move_to(cr, (width_mm * mm - extents.x_advance) / 2, baseline);
    cairo_show_text(cr, line.left.c_str());
    return;
  }
  cairo_move_to(cr, kMarginMm * mm, baseline);
  cairo_show_text(cr, line.left.c_str());
  cairo_text_extents(cr, line.right.c_str(), &extents);
  cairo_move_to(cr, (width_mm - kMarginMm) * mm - extents.x_advance, baseline);
  cairo_show_text(cr, line.right.c_str());
}

void draw_barcode(cairo_t* cr, double mm, double width_mm, double top_mm, SceneRandom& r) {
  double x = 5 * mm;
  double end = (width_mm - 5) * mm;
  while (x < end) {
    double bar = (1 + r.below(3)) * 0.25 * mm;
    // The last bar is clipped so the code ends 5 mm from the right edge, as it starts 5 mm from
    // the left.
    cairo_rectangle(cr, x, (top_mm + 1) * mm, std::min(bar, end - x), 7 * mm);
    x += bar + (1 + r.below(3)) * 0.25 * mm;
  }
  cairo_fill(cr);
}

void draw_qr(cairo_t* cr, double left, double top, double module, SceneRandom& r) {
  constexpr int kModules = 25;
  // Returns -1 outside the 7x7 corner pattern at (fx, fy), 1 on its outer ring or 3x3 core, and 0
  // on the white ring between.
  auto finder = [&](int fx, int fy, int mx, int my) {
    int dx = mx - fx, dy = my - fy;
    if (dx < 0 || dy < 0 || dx > 6 || dy > 6) return -1;
    bool ring = dx == 0 || dy == 0 || dx == 6 || dy == 6;
    bool core = dx >= 2 && dx <= 4 && dy >= 2 && dy <= 4;
    return ring || core ? 1 : 0;
  };
  for (int y = 0; y < kModules; ++y) {
    for (int x = 0; x < kModules; ++x) {
      // The three corner squares don't overlap, so the maximum is the answer of the one that
      // covers this module, or -1. Module (18, 0) gives 1 from the second; (1, 1) gives 0 from the
      // first and stays white without a random draw.
      int f = std::max({finder(0, 0, x, y), finder(kModules - 7, 0, x, y), finder(0, kModules - 7, x, y)});
      bool dark = f >= 0 ? f == 1 : r.below(2) == 0;
      if (dark) cairo_rectangle(cr, left + x * module, top + y * module, module, module);
    }
  }
  cairo_fill(cr);
}

// A shop's round stamp in thin red ink: two rings and a name, the print showing through.
void draw_stamp(cairo_t* cr, double width, double centre_y, double mm) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0.85, 0.12, 0.15, 0.75);
  // On 80 mm paper the 16 mm cap applies; on 50 mm the radius is 15 mm. The ring reaches at most
  // 92% of the width, so it stays on the paper.
  double radius = std::min(width * 0.3, 16 * mm), x = width * 0.62;
  cairo_set_line_width(cr, 0.8 * mm);
  cairo_arc(cr, x, centre_y, radius, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 0.4 * mm);
  cairo_arc(cr, x, centre_y, radius * 0.8, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_select_font_face(cr, "Noto Sans CJK TC", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, radius * 0.45);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, "發票章", &extents);
  cairo_move_to(cr, x - extents.x_advance / 2, centre_y + extents.height / 2);
  cairo_show_text(cr, "發票章");
  cairo_restore(cr);
}

}  // namespace

double receipt_height_mm(const ReceiptContent& content) {
  // These 10 mm are the 5 mm above the first line and 5 mm below the last.
  double height_mm = 2 * kMarginMm + 4;
  for (const auto& line : content.lines) height_mm += line_height_mm(line);
  return std::max(height_mm, content.least_height_mm);
}

double line_middle_mm(const ReceiptContent& content, int index) {
  double top = kMarginMm + 2;
  for (int i = 0; i < index; ++i) top += line_height_mm(content.lines[static_cast<std::size_t>(i)]);
  return top + line_height_mm(content.lines[static_cast<std::size_t>(index)]) / 2;
}

PixPtr render_receipt(const ReceiptContent& content, const PrintStyle& style, SceneRandom& random) {
  double mm = style.pixels_per_mm;
  double height_mm = receipt_height_mm(content);
  int width = static_cast<int>(content.width_mm * mm);
  int height = static_cast<int>(height_mm * mm);
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  std::unique_ptr<cairo_t, ContextFree> context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  double ink = style.ink_grey / 255.0;
  cairo_set_source_rgb(cr, ink, ink, ink * 1.02);
  // Must stay equal to the start in line_middle_mm, or glare aimed at a line would miss it.
  double top = kMarginMm + 2;
  double first_rule = -1, last_rule = -1;
  for (const auto& line : content.lines) {
    switch (line.part) {
      case PrintedLine::Part::Text: draw_text(cr, line, style.font, mm, content.width_mm, top); break;
      case PrintedLine::Part::Barcode: draw_barcode(cr, mm, content.width_mm, top, random); break;
      case PrintedLine::Part::QrPair: {
        // Each code is 20 mm wide, 25 modules of 0.8 mm; the pair stands 1 mm either side of the
        // centre line.
        double module = 20.0 / 25 * mm;
        draw_qr(cr, (content.width_mm / 2 - 21) * mm, (top + 1) * mm, module, random);
        draw_qr(cr, (content.width_mm / 2 + 1) * mm, (top + 1) * mm, module, random);
        break;
      }
      case PrintedLine::Part::Gap: break;
      case PrintedLine::Part::Rule: {
        double y = (top + 0.6) * mm;
        first_rule = first_rule < 0 ? y : first_rule, last_rule = y;
        cairo_rectangle(cr, kMarginMm * 0.6 * mm, y - 0.15 * mm, (content.width_mm - 1.2 * kMarginMm) * mm, 0.3 * mm);
        cairo_fill(cr);
        break;
      }
    }
    top += line_height_mm(line);
  }
  // Sides need two rules at different heights: with none both values stay -1, and with one they
  // are equal.
  if (content.boxed && last_rule > first_rule) {
    for (double x : {kMarginMm * 0.6, content.width_mm - kMarginMm * 0.6 - 0.3})
      cairo_rectangle(cr, x * mm, first_rule - 0.15 * mm, 0.3 * mm, last_rule - first_rule + 0.3 * mm);
    cairo_fill(cr);
  }
  if (style.stamp_at > 0) draw_stamp(cr, content.width_mm * mm, style.stamp_at * height, mm);
  // Cairo must finish pending drawing before its pixels are read directly.
  cairo_surface_flush(surface.get());

  PixPtr pix(pixCreate(width, height, 32));
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    // Cairo's stride counts bytes, while Leptonica's words per line count 32-bit words, so the two
    // row offsets differ in unit.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    l_uint32* line = pixGetData(pix.get()) + static_cast<std::ptrdiff_t>(y) * pixGetWpl(pix.get());
    // Cairo holds 0x00RRGGBB with an undefined top byte, Leptonica 0xRRGGBB00: 0x00D91F26 becomes
    // 0xD91F2600.
    for (int x = 0; x < width; ++x) line[x] = (row[x] & 0x00FFFFFFu) << 8;
  }
  return pix;
}

}  // namespace kestrova::scenes
