// The rows of large print a number is looked for in when the page's reading lost it: each line of
// large print is one row whether it lies level or slants, and a number a little taller than most
// of the page's pieces counts as large print.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/large_print.h"

namespace kestrova::platform {
namespace {

struct Line {
  int left, top;     // the first glyph's top left corner
  int glyphs;
  int height;        // a glyph's; each is 0.6 of it wide with a gap of 0.3 of it
  double degrees;    // the line's slant, its right end lower when positive
};

// A 1 bpp page of filled glyph boxes along the given lines.
PixPtr page_of(const std::vector<Line>& lines) {
  PixPtr page(pixCreate(1000, 700, 1));
  for (const Line& line : lines) {
    int width = static_cast<int>(0.6 * line.height), pitch = static_cast<int>(0.9 * line.height);
    for (int i = 0; i < line.glyphs; ++i) {
      int x = line.left + i * pitch;
      int y = line.top + static_cast<int>(std::lround(i * pitch * std::tan(line.degrees * M_PI / 180)));
      std::unique_ptr<BOX, void (*)(BOX*)> glyph(boxCreate(x, y, width, line.height), [](BOX* b) { boxDestroy(&b); });
      pixSetInRect(page.get(), glyph.get());
    }
  }
  return page;
}

// Small print enough to set the page's middle glyph height.
std::vector<Line> small_print(int lines) {
  std::vector<Line> print;
  for (int i = 0; i < lines; ++i) print.push_back({40, 400 + i * 24, 30, 14, 0});
  return print;
}

TEST(LargePrintRows, EachLineOfLargePrintIsOneRowWhetherLevelOrSlanting) {
  struct Case {
    const char* condition;
    double degrees;
  };
  const Case cases[] = {{"level", 0}, {"slanting down 7 degrees", 7}, {"slanting up 7 degrees", -7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    // Two number-length lines of large print, a line's height and a half apart, the lower one
    // starting a little further left: a slanting line's box grows taller than its glyphs along
    // it, and took in the other line's end.
    std::vector<Line> lines = small_print(8);
    lines.push_back({100, 120, 11, 30, c.degrees});
    lines.push_back({95, 165, 11, 30, c.degrees});
    PixPtr page = page_of(lines);
    std::vector<PrintRow> rows = large_print_rows(page.get());
    ASSERT_EQ(rows.size(), 2u);
    for (const PrintRow& row : rows) EXPECT_EQ(row.glyphs, 11);
    EXPECT_LT(rows[0].y, rows[1].y);
  }
}

TEST(LargePrintRows, ANumberAQuarterTallerThanTheMiddlePieceIsLargePrint) {
  // Where large print and a code's modules are most of a proof's pieces, the middle piece is
  // nearly of the large print's height: the number's digits stand a quarter taller than it.
  std::vector<Line> lines;
  for (int i = 0; i < 6; ++i) lines.push_back({40, 300 + i * 40, 15, 20, 0});
  lines.push_back({100, 60, 11, 25, 0});
  PixPtr page = page_of(lines);
  std::vector<PrintRow> rows = large_print_rows(page.get());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().y, 60);
  EXPECT_EQ(rows.front().glyphs, 11);
}

}  // namespace
}  // namespace kestrova::platform
