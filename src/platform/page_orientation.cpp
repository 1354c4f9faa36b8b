#include "platform/page_orientation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kestrova::platform {
namespace {

struct Glyph {
  double x = 0, y = 0;  // centre
  double size = 0;      // the longer side
};

// The pieces of print shaped like a glyph whichever way the page lies: the test is the same for
// a piece and for the piece turned a quarter, so the page's two readings of the axis agree.
std::vector<Glyph> glyphs_of(PIX* binary) {
  std::vector<Glyph> glyphs;
  BOXA* boxes = pixConnCompBB(binary, 8);
  if (boxes == nullptr) return glyphs;
  int limit = std::min(pixGetWidth(binary), pixGetHeight(binary)) / 4;
  for (int i = 0; i < boxaGetCount(boxes); ++i) {
    l_int32 x, y, w, h;
    boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h);
    int shorter = std::min(w, h), longer = std::max(w, h);
    if (shorter < 4 || longer > limit || longer > 4 * shorter) continue;
    glyphs.push_back({x + w / 2.0, y + h / 2.0, static_cast<double>(longer)});
  }
  boxaDestroy(&boxes);
  return glyphs;
}

}  // namespace

LineAxis line_axis(PIX* binary) {
  // Fewer pieces than a few lines' worth tell nothing (a blank or black page).
  constexpr std::size_t kLeastGlyphs = 24;
  constexpr int kLeastVotes = 12;
  constexpr double kClearDirection = 1.5;  // |along| over |across| for a neighbour to vote
  constexpr double kClearMajority = 2;

  if (binary == nullptr || pixGetDepth(binary) != 1) return LineAxis::Unknown;
  std::vector<Glyph> glyphs = glyphs_of(binary);
  if (glyphs.size() < kLeastGlyphs) return LineAxis::Unknown;
  std::vector<double> sizes;
  sizes.reserve(glyphs.size());
  for (const Glyph& g : glyphs) sizes.push_back(g.size);
  auto middle = sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2);
  std::nth_element(sizes.begin(), middle, sizes.end());
  // A neighbour farther than this is on another line or block, whichever way the lines run.
  double cell = 2.5 * *middle;

  std::unordered_map<std::int64_t, std::vector<std::size_t>> grid;
  auto key = [](std::int64_t cx, std::int64_t cy) { return (cx << 32) ^ (cy & 0xffffffff); };
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    grid[key(static_cast<std::int64_t>(glyphs[i].x / cell), static_cast<std::int64_t>(glyphs[i].y / cell))].push_back(i);
  }
  int across = 0, down = 0;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const Glyph& g = glyphs[i];
    auto cx = static_cast<std::int64_t>(g.x / cell), cy = static_cast<std::int64_t>(g.y / cell);
    double best = cell * cell;
    double best_dx = 0, best_dy = 0;
    for (std::int64_t ny = cy - 1; ny <= cy + 1; ++ny) {
      for (std::int64_t nx = cx - 1; nx <= cx + 1; ++nx) {
        auto found = grid.find(key(nx, ny));
        if (found == grid.end()) continue;
        for (std::size_t j : found->second) {
          const Glyph& o = glyphs[j];
          // Only a glyph of about the same size: a line's neighbours, not a code's modules.
          if (j == i || o.size > 2 * g.size || 2 * o.size < g.size) continue;
          double dx = o.x - g.x, dy = o.y - g.y, d = dx * dx + dy * dy;
          if (d < best) best = d, best_dx = dx, best_dy = dy;
        }
      }
    }
    if (best >= cell * cell) continue;
    if (std::abs(best_dx) > kClearDirection * std::abs(best_dy)) ++across;
    else if (std::abs(best_dy) > kClearDirection * std::abs(best_dx)) ++down;
  }
  if (down >= kLeastVotes && down > kClearMajority * across) return LineAxis::Down;
  if (across >= kLeastVotes && across > kClearMajority * down) return LineAxis::Across;
  return LineAxis::Unknown;
}

int densest_print_band(PIX* binary, int height) {
  int page_height = pixGetHeight(binary);
  if (height >= page_height) return 0;
  std::vector<int> per_row(static_cast<std::size_t>(page_height) + 1, 0);
  for (const Glyph& g : glyphs_of(binary)) ++per_row[static_cast<std::size_t>(std::clamp(static_cast<int>(g.y), 0, page_height - 1))];
  // Glyphs in the band [top, top + height), slid one row at a time.
  int in_band = 0, best = -1, best_top = 0;
  for (int y = 0; y < page_height; ++y) {
    in_band += per_row[static_cast<std::size_t>(y)];
    if (y >= height) in_band -= per_row[static_cast<std::size_t>(y - height)];
    if (y >= height - 1 && in_band > best) best = in_band, best_top = y - height + 1;
  }
  return best_top;
}

PixPtr turn_quarters(PIX* page, int quarters) {
  quarters = ((quarters % 4) + 4) % 4;
  if (quarters == 0) return PixPtr(pixClone(page));
  return PixPtr(pixRotateOrth(page, quarters));
}

}  // namespace kestrova::platform
